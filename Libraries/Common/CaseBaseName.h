#ifndef SHAPE_CASEBASENAME_H
#define SHAPE_CASEBASENAME_H

#include <string>

namespace shape
{

// The base name of a case as the pipeline forms it: the file name without its directory, from
// which every trailing extension that begins with ".gz" or ".z" is removed (from the end), and then
// one more extension. A dot in the first position of the name never starts an extension.
//   /data/case1.gipl.gz -> case1      case1.nii -> case1      .hidden -> .hidden
std::string CaseBaseName(const std::string& path);

} // namespace shape

#endif
