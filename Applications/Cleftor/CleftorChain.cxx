#include "CleftorChain.h"

#include "LabelImageInput.h"
#include "OutputFile.h"
#include "argio.h"
#include "VoxelBuffer.h"

#include "itkAddImageFilter.h"
#include "itkAffineTransform.h"
#include "itkAntiAliasBinaryImageFilter.h"
#include "itkBinaryBallStructuringElement.h"
#include "itkBinaryCrossStructuringElement.h"
#include "itkBinaryDilateImageFilter.h"
#include "itkBinaryErodeImageFilter.h"
#include "itkBinaryThresholdImageFilter.h"
#include "itkCastImageFilter.h"
#include "itkConnectedComponentImageFilter.h"
#include "itkDiscreteGaussianImageFilter.h"
#include "itkImageFileWriter.h"
#include "itkImageRegionConstIterator.h"
#include "itkLinearInterpolateImageFunction.h"
#include "itkMaskImageFilter.h"
#include "itkNearestNeighborInterpolateImageFunction.h"
#include "itkRelabelComponentImageFilter.h"
#include "itkRescaleIntensityImageFilter.h"
#include "itkResampleImageFilter.h"
#include "itkThresholdImageFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace
{

using ImageType = CleftorImageType;
using FloatImageType = itk::Image<float, 3>;
using ComponentImageType = itk::Image<unsigned int, 3>;

// The largest resampled image: 2^28 voxels (512 MiB of 16-bit labels; the smoothing holds a few
// float images of that size besides), and at most 16384 voxels along an axis. A spacing of 1e4
// along one axis resampled to 1 mm gives 140,000 slices: few voxels in all, but a run of minutes
// and gigabytes for an image no scanner makes.
constexpr double kMaxResampledVoxels = 268435456.0;
constexpr double kMaxResampledAxis = 16384.0;

void say(const std::string& message)
{
  if (cleftorVerbose)
    std::cout << message << std::endl;
}

std::string sizeText(const ImageType* image)
{
  const auto size = image->GetLargestPossibleRegion().GetSize();
  return std::to_string(size[0]) + "," + std::to_string(size[1]) + "," + std::to_string(size[2]);
}

// Runs a filter and detaches its output from the pipeline, so the caller owns a plain image.
template <class TFilter>
typename TFilter::OutputImageType::Pointer output(TFilter* filter)
{
  filter->Update();
  typename TFilter::OutputImageType::Pointer image = filter->GetOutput();
  image->DisconnectPipeline();
  return image;
}

// Buffer view for the voxel-buffer routines: the first voxel and the buffered sizes.
void bufferView(ImageType* image, unsigned short*& buffer, int dims[3])
{
  const auto size = image->GetBufferedRegion().GetSize();
  for (int d = 0; d < 3; ++d)
    dims[d] = static_cast<int>(size[d]);
  buffer = image->GetBufferPointer();
}

ImageType::Pointer binaryThreshold(ImageType* image, unsigned short lower, unsigned short upper,
                                   unsigned short inside)
{
  auto filter = itk::BinaryThresholdImageFilter<ImageType, ImageType>::New();
  filter->SetInput(image);
  filter->SetLowerThreshold(lower);
  filter->SetUpperThreshold(upper);
  filter->SetInsideValue(inside);
  filter->SetOutsideValue(0);
  return output(filter.GetPointer());
}

template <class TKernel>
ImageType::Pointer erode(ImageType* image, const TKernel& kernel)
{
  auto filter = itk::BinaryErodeImageFilter<ImageType, ImageType, TKernel>::New();
  filter->SetInput(image);
  filter->SetKernel(kernel);
  filter->SetErodeValue(255);
  return output(filter.GetPointer());
}

using BallType = itk::BinaryBallStructuringElement<unsigned short, 3>;

BallType unitBall()
{
  BallType ball;
  ball.SetRadius(1);
  ball.CreateStructuringElement();
  return ball;
}

// Dilates the voxels of the given value with a ball of radius 1.
ImageType::Pointer dilateWithBall(ImageType* image, unsigned short value)
{
  auto dilate = itk::BinaryDilateImageFilter<ImageType, ImageType, BallType>::New();
  dilate->SetInput(image);
  dilate->SetKernel(unitBall());
  dilate->SetDilateValue(value);
  return output(dilate.GetPointer());
}

// Dilation with a ball of radius 1, then erosion with a ball (or a cross) of radius 1.
ImageType::Pointer closing(ImageType* image, bool asymmetric)
{
  ImageType::Pointer dilated = dilateWithBall(image, 255);
  if (asymmetric)
  {
    using CrossType = itk::BinaryCrossStructuringElement<unsigned short, 3>;
    CrossType cross;
    cross.SetRadius(1);
    cross.CreateStructuringElement();
    return erode(dilated, cross);
  }
  return erode(dilated, unitBall());
}

// Keeps the largest connected component as 255. Components are counted in 32 bits so that very
// noisy images with more than 65535 specks do not overflow the label range.
ImageType::Pointer largestComponent(ImageType* image)
{
  auto components = itk::ConnectedComponentImageFilter<ImageType, ComponentImageType>::New();
  components->SetInput(image);
  auto relabel = itk::RelabelComponentImageFilter<ComponentImageType, ComponentImageType>::New();
  relabel->SetInput(components->GetOutput());
  auto threshold = itk::BinaryThresholdImageFilter<ComponentImageType, ImageType>::New();
  threshold->SetInput(relabel->GetOutput());
  threshold->SetLowerThreshold(1);
  threshold->SetUpperThreshold(1);
  threshold->SetInsideValue(255);
  threshold->SetOutsideValue(0);
  return output(threshold.GetPointer());
}

bool hasObject(const ImageType* image)
{
  itk::ImageRegionConstIterator<ImageType> it(image, image->GetBufferedRegion());
  for (; !it.IsAtEnd(); ++it)
    if (it.Get() != 0)
      return true;
  return false;
}

// Label images are checked before and after the library reads them (LabelImageInput.h).
ImageType::Pointer readImage(const std::string& fileName)
{
  return shape::ReadLabelImage(fileName);
}

} // namespace

namespace
{

// Exceptions of reading and writing are reported on standard output; filter failures on the
// error stream with a header line. Both end the program with 1.
struct IOFailure
{
  itk::ExceptionObject exception;
};

ImageType::Pointer readOrFail(const std::string& fileName)
{
  try
  {
    return readImage(fileName);
  }
  catch (const itk::ExceptionObject& e)
  {
    throw IOFailure{e};
  }
}

void writeOrFail(const ImageType* image, const std::string& fileName)
{
  try
  {
    WriteCleftorImage(image, fileName);
  }
  catch (const itk::ExceptionObject& e)
  {
    throw IOFailure{e};
  }
}

// The tissue mask of skull-stripping mode, built from the tissue label image.
ImageType::Pointer tissueMask(const CleftorSettings& s)
{
  say("Loading labelfile ");
  ImageType::Pointer labels = readOrFail(s.inputFile);
  say("Labelfile loaded ");

  // The tissue levels are read only now, after the label image: a missing value ends the
  // program at this point.
  int csf = s.fluid, wm = s.whiteMatter, gm = s.greyMatter;
  if (s.arguments != nullptr)
  {
    csf = ipGetIntArgument(s.arguments, "-CSF", 3);
    wm = ipGetIntArgument(s.arguments, "-WM", 1);
    gm = ipGetIntArgument(s.arguments, "-GM", 2);
  }
  const int hi = std::max({csf, wm, gm});
  const int lo = std::min({csf, wm, gm});
  say("Thresholding ");

  using ThresholdType = itk::BinaryThresholdImageFilter<ImageType, ImageType>;
  const auto threshold = [&](int lower, int upper) {
    auto filter = ThresholdType::New();
    filter->SetInput(labels);
    filter->SetLowerThreshold(static_cast<unsigned short>(lower));
    filter->SetUpperThreshold(static_cast<unsigned short>(upper));
    filter->SetInsideValue(1);
    filter->SetOutsideValue(0);
    return output(filter.GetPointer());
  };

  ImageType::Pointer mask;
  if (hi == lo + 2)
    mask = threshold(lo, hi);
  else
  {
    ImageType::Pointer grey = threshold(gm, gm);
    ImageType::Pointer white = threshold(wm, wm);
    ImageType::Pointer fluid = threshold(csf, csf);
    using AddType = itk::AddImageFilter<ImageType, ImageType, ImageType>;
    auto first = AddType::New();
    first->SetInput1(grey);
    first->SetInput2(white);
    ImageType::Pointer sum = output(first.GetPointer());
    auto second = AddType::New();
    second->SetInput1(fluid);
    second->SetInput2(sum);
    mask = output(second.GetPointer());
  }
  say("Threshold finished ");

  if (s.dilate)
  {
    mask = dilateWithBall(mask, 1);
  }
  return mask;
}

int runChain(const CleftorSettings& s)
{
  ImageType::Pointer input;
  if (s.skullStripping)
  {
    input = tissueMask(s);
    say("Loading file ");
  }
  else
  {
    say("Loading file ");
    input = readOrFail(s.inputFile);
  }
  say("size of the image " + sizeText(input));

  if (s.extractLabel)
  {
    say("extracting object " + std::to_string(s.label));
    const unsigned short label = static_cast<unsigned short>(s.label);
    auto extract = itk::ThresholdImageFilter<ImageType>::New();
    extract->SetInput(input);
    extract->ThresholdOutside(label, label);
    extract->SetOutsideValue(0);
    input = output(extract.GetPointer());
  }

  say("set object to 255");
  auto binarise = itk::ThresholdImageFilter<ImageType>::New();
  binarise->SetInput(input);
  binarise->ThresholdAbove(0);
  binarise->SetOutsideValue(255);
  ImageType::Pointer work = output(binarise.GetPointer());

  say("fill inside ");
  {
    unsigned short* buffer;
    int dims[3];
    bufferView(work, buffer, dims);
    clear_edge(buffer, dims, 0);
    draw_fill_inside_image(buffer, dims, 255);
  }

  if (s.enforceSpacing || s.isotropic)
  {
    ImageType::SpacingType spacing;
    if (s.enforceSpacing)
    {
      for (int d = 0; d < 3; ++d)
        spacing[d] = s.spacing[d];
    }
    else
    {
      double smallest = work->GetSpacing()[0];
      for (int d = 1; d < 3; ++d)
        if (work->GetSpacing()[d] < smallest)
          smallest = work->GetSpacing()[d];
      spacing.Fill(smallest);
    }
    if (cleftorVerbose)
    {
      std::cout << (s.linear ? " resampling (Linear interpol) the data to voxelsize "
                             : " resampling (NN interpol) the data to voxelsize ");
      for (int d = 0; d < 3; ++d)
        std::cout << spacing[d] << ", ";
      std::cout << std::endl;
    }

    // The new size is truncated, with a small allowance so that an exact multiple is not lost to
    // rounding (17 voxels of 0.7 at 0.1 are 119 voxels, not 118).
    ImageType::SizeType size;
    const auto oldSize = work->GetLargestPossibleRegion().GetSize();
    double extents[3], voxels = 1.0, longest = 0.0;
    for (int d = 0; d < 3; ++d)
    {
      extents[d] = std::max(1.0, std::floor(input->GetSpacing()[d] * static_cast<double>(oldSize[d]) / spacing[d] + 1e-6));
      voxels *= extents[d];
      longest = std::max(longest, extents[d]);
    }
    // The size is known before any work and only converted once it is known to fit: a tiny
    // spacing gives an extent far beyond any integer (1e-300 gives 1e302 voxels).
    if (!(voxels <= kMaxResampledVoxels) || !(longest <= kMaxResampledAxis))
    {
      // Counts in whole numbers while they are of a sensible size.
      auto count = [](double v) {
        std::ostringstream text;
        if (v < 1e15)
          text << static_cast<long long>(v);
        else
          text << v;
        return text.str();
      };
      std::ostringstream text;
      text << s.programName << ": the spacing " << spacing[0] << "," << spacing[1] << "," << spacing[2]
           << " would resample the image to " << count(extents[0]) << " x " << count(extents[1]) << " x "
           << count(extents[2]) << " voxels (" << count(voxels) << " voxels, " << count(2.0 * voxels)
           << " bytes); an image may have at most " << count(kMaxResampledAxis) << " voxels along an axis and "
           << count(kMaxResampledVoxels) << " voxels (" << count(2.0 * kMaxResampledVoxels)
           << " bytes) in all; nothing written.";
      std::cerr << text.str() << std::endl;
      return 1;
    }
    for (int d = 0; d < 3; ++d)
      size[d] = static_cast<itk::SizeValueType>(extents[d]);

    using TransformType = itk::AffineTransform<double, 3>;
    auto transform = TransformType::New();
    transform->SetIdentity();
    auto resample = itk::ResampleImageFilter<ImageType, ImageType>::New();
    resample->SetInput(work);
    resample->SetTransform(transform);
    if (s.linear)
      resample->SetInterpolator(itk::LinearInterpolateImageFunction<ImageType, double>::New());
    else
      resample->SetInterpolator(itk::NearestNeighborInterpolateImageFunction<ImageType, double>::New());
    resample->SetSize(size);
    resample->SetOutputSpacing(spacing);
    resample->SetOutputOrigin(input->GetOrigin());
    // The grid keeps the input's axes; with flipped axes an identity direction would put the new
    // grid on the other side of the origin, outside the object.
    resample->SetOutputDirection(input->GetDirection());
    resample->SetDefaultPixelValue(0);
    work = output(resample.GetPointer());

    if (s.linear)
    {
      say("Tresholding at 50% ");
      work = binaryThreshold(work, 127, 255, 255);
    }
    say("size of the resized image " + sizeText(work));
  }

  if (s.closing)
  {
    say("Closing 1");
    work = closing(work, s.asymClose);
  }

  if (s.largestComponent)
  {
    say("Connected Component Labeling 1");
    work = largestComponent(work);
  }

  if (s.gauss)
  {
    say("conversions, smoothing: variance " + [&] {
      std::ostringstream text;
      text << s.variance[0] << "," << s.variance[1] << "," << s.variance[2];
      return text.str();
    }());
    auto toFloat = itk::CastImageFilter<ImageType, FloatImageType>::New();
    toFloat->SetInput(work);
    auto gaussian = itk::DiscreteGaussianImageFilter<FloatImageType, FloatImageType>::New();
    gaussian->SetInput(toFloat->GetOutput());
    gaussian->SetVariance(s.variance);
    auto back = itk::CastImageFilter<FloatImageType, ImageType>::New();
    back->SetInput(gaussian->GetOutput());
    work = output(back.GetPointer());

    say("Tresholding at 50% ");
    work = binaryThreshold(work, 127, 255, 255);
    say("Closing 2 ");
    if (s.closing)
      work = closing(work, s.asymClose);
    if (s.largestComponent)
    {
      say("Connected Component Labeling 1");
      work = largestComponent(work);
    }
  }

  if (s.levelSet)
  {
    say("Level Set Smoothing");
    auto toFloat = itk::CastImageFilter<ImageType, FloatImageType>::New();
    toFloat->SetInput(work);
    auto antiAlias = itk::AntiAliasBinaryImageFilter<FloatImageType, FloatImageType>::New();
    antiAlias->SetInput(toFloat->GetOutput());
    antiAlias->SetMaximumRMSError(s.maximumRMSError);
    antiAlias->SetNumberOfIterations(static_cast<unsigned int>(s.iterations));
    antiAlias->SetNumberOfLayers(2);
    auto rescale = itk::RescaleIntensityImageFilter<FloatImageType, ImageType>::New();
    rescale->SetInput(antiAlias->GetOutput());
    rescale->SetOutputMinimum(0);
    rescale->SetOutputMaximum(255);
    rescale->Update();
    work = binaryThreshold(rescale->GetOutput(), 127, 255, 1);
  }

  say("enforce strict 6 connectedness");
  {
    unsigned short* buffer;
    int dims[3];
    bufferView(work, buffer, dims);
    clear_edge(buffer, dims, 0);
    NoDiagConnect(buffer, dims);
    // Closing and smoothing can seal a cavity whose wall had holes when the inside was filled
    // (a thin, noisy wall); such an object has two surfaces, so close it here.
    const long filled = fill_enclosed_background(buffer, dims, s.levelSet ? 1 : 255);
    if (filled > 0 && cleftorVerbose)
      std::cout << "filled enclosed background: " << filled << " voxels" << std::endl;
  }

  if (!hasObject(work))
  {
    std::cerr << s.programName << ": no object left in " << s.inputFile << " after processing; nothing written."
              << std::endl;
    return 1;
  }

  if (!s.skullStripping || s.writeMask)
    say("writing processed data");
  if (!s.skullStripping)
    writeOrFail(work, s.outputFile);
  else if (s.writeMask)
    writeOrFail(work, s.maskFile);

  if (s.skullStripping)
  {
    say("Loading Vintrelfile ");
    ImageType::Pointer stripped = readOrFail(s.strippedFile);
    say("Vintrelfile loaded ");
    say("masking images  ");
    auto mask = itk::MaskImageFilter<ImageType, ImageType, ImageType>::New();
    mask->SetInput(stripped);
    mask->SetMaskImage(work);
    ImageType::Pointer masked = output(mask.GetPointer());
    // The masked image is written as part of the filter step: its failure counts as one.
    WriteCleftorImage(masked, s.outputFile);
  }
  return 0;
}

} // namespace

int RunCleftor(const CleftorSettings& settings)
{
  try
  {
    return runChain(settings);
  }
  catch (const IOFailure& failure)
  {
    std::cout << failure.exception << std::endl;
    return 1;
  }
  catch (const itk::ExceptionObject& e)
  {
    std::cerr << "ExceptionObject caught!" << std::endl;
    std::cerr << e << std::endl;
    return 1;
  }
  catch (const std::exception& e)
  {
    // Out of memory for an image (a very fine "-space", for example) and the like.
    std::cerr << settings.programName << ": " << e.what() << std::endl;
    return 1;
  }
}
