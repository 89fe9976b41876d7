#ifndef itkCorvandMacro_h
#define itkCorvandMacro_h

// Errors of the correspondence optimiser's classes. Their descriptions have the classic form
// "itk::ERROR: <class>(<address>): <message>" (the library's own macro writes "ITK ERROR: ").

#include "itkMacro.h"

#include <sstream>

#define corvandExceptionMacro(x)                                                                 \
  {                                                                                              \
    std::ostringstream corvandMessage_;                                                          \
    corvandMessage_ << "itk::ERROR: " << this->GetNameOfClass() << "(" << this << "): " x;      \
    ::itk::ExceptionObject corvandException_(__FILE__, __LINE__, corvandMessage_.str().c_str(), \
                                             ITK_LOCATION);                                      \
    throw corvandException_;                                                                     \
  }                                                                                              \
  ITK_MACROEND_NOOP_STATEMENT

#endif
