#ifndef corvandtest_CorvandExpectError_h
#define corvandtest_CorvandExpectError_h

// Checks the error of a Corvand class: the action throws an itk::ExceptionObject whose description
// is "itk::ERROR: <className>(<address>): <message>".

#include "itkMacro.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

namespace corvandtest
{

inline void
ExpectError(const std::function<void()> & action, const std::string & className, const std::string & message)
{
  try
  {
    action();
    ADD_FAILURE() << "no exception; expected \"" << message << "\"";
  }
  catch (const itk::ExceptionObject & e)
  {
    const std::string text = e.GetDescription();
    const std::string prefix = "itk::ERROR: " + className + "(";
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    const std::size_t close = text.find("): ");
    ASSERT_NE(close, std::string::npos) << text;
    EXPECT_TRUE(std::regex_match(text.substr(prefix.size(), close - prefix.size()), std::regex("0x[0-9a-f]+")))
      << text;
    EXPECT_EQ(text.substr(close + 3), message);
  }
}

} // namespace corvandtest

#endif
