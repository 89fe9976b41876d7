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

// A filter's check, before it runs, that input 0 is set, reported in the subsystem's words
// ("Input mesh not set.") rather than the library's.
#define corvandVerifyInputMacro()                                                                \
  void VerifyPreconditions() ITKv5_CONST override                                                \
  {                                                                                              \
    if (this->GetInput() == nullptr)                                                             \
      corvandExceptionMacro(<< "Input mesh not set.");                                           \
    Superclass::VerifyPreconditions();                                                           \
  }                                                                                              \
  ITK_MACROEND_NOOP_STATEMENT

#endif
