# Writes an application description from a program's own option description ("-vxml").
#   cmake -DPROGRAM=<program to ask> -DAPP_PATH=<path written into the description>
#         -DOUTPUT=<Name.bmm> -P GenerateDescription.cmake
execute_process(COMMAND ${PROGRAM} -vxml
  OUTPUT_VARIABLE options ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT options MATCHES "<option>")
  message(FATAL_ERROR "${PROGRAM} -vxml failed (${status}): ${errors}")
endif()
set(text "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<application>\n<path>${APP_PATH}</path>\n<prefix>-</prefix>\n${options}</application>\n")
# Written under a temporary name and renamed, so a failed run never leaves a partial description.
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
