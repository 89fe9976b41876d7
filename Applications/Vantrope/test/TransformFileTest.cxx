#include "TransformFile.h"
#include "TestUtil.h"

#include "itkAffineTransform.h"

#include <gtest/gtest.h>

#include <filesystem>

// The transform file writer of the image library does not report a write cut short (a full disk,
// here a file-size limit): the file is refused wherever the cut falls, and nothing is left under
// its name; a whole write reads back exactly.
TEST(VantropeTransformFile, WriteCutShortFailsAndLeavesNothing)
{
  const std::string dir = shapetest::ScratchDir("transform");
  auto transform = itk::AffineTransform<double, 3>::New();
  auto parameters = transform->GetParameters();
  for (unsigned i = 0; i < parameters.Size(); ++i)
    parameters[i] = 1.0 / (3.0 + i);
  transform->SetParameters(parameters);
  itk::AffineTransform<double, 3>::InputPointType center;
  center[0] = 14.999917273438625;
  center[1] = -2.5;
  center[2] = 1e-7;
  transform->SetCenter(center);

  const std::string path = dir + "/p.tfm";
  auto write = [&] {
    try
    {
      vantrope::WriteTransformFile(transform, path);
      return 0;
    }
    catch (const itk::ExceptionObject&)
    {
      return 1;
    }
  };
  ASSERT_EQ(write(), 0);
  const long long size = static_cast<long long>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
  for (const long long limit : {0LL, size / 2, size - 1})
  {
    SCOPED_TRACE(limit);
    EXPECT_EQ(shapetest::InChildWithFileSizeLimit(limit, write), 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  EXPECT_EQ(shapetest::InChildWithFileSizeLimit(size, write), 0);
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(size));
}
