// Test data generator: writes a 3-D unsigned 16-bit label image in any format ITK knows by the
// file extension (.mha, .nii.gz, .nrrd, .gipl.gz, ...).
//
//   MakeLabelImage OUT --size X,Y,Z [--spacing sx,sy,sz] [--origin ox,oy,oz]
//                  [--direction d00,d01,...,d22] [shape ...]
//
// Shapes are painted in the order given; coordinates are voxel indices (reals allowed):
//   --ellipsoid cx,cy,cz,ax,ay,az,value      solid ellipsoid
//   --shell cx,cy,cz,outer,inner,value        ball of radius outer with a closed cavity of radius inner
//   --cup cx,cy,cz,outer,inner,value          the shell with the cavity opened towards +z
//   --torus cx,cy,cz,R,r,value                torus around the z axis
//   --box x0,y0,z0,x1,y1,z1,value             inclusive box of voxels
//   --voxels value,x,y,z[,x,y,z...]           explicit voxels
//   --noise fraction,value,seed               sets that fraction of all voxels to value (fixed seed)
//   --bump cx,cy,cz,r,value                   same as a sphere: a bump on another shape
//   --tube cx,cy,cz,R,r,degrees,value[,axis]  bent tube (a banana): the points within r of a circular
//                                             arc of radius R around (cx,cy,cz), spanning the given
//                                             angle, so its ends are round caps; the arc lies in the
//                                             plane normal to axis (0 x, 1 y, 2 z; default 2: the xy
//                                             plane, arc symmetric about +y)
//   --peanut cx,cy,cz,a,b,value[,ux,uy,uz]    peanut: the Cassini oval of foci ±a and product b²
//                                             turned about its axis (default x; b > a); half
//                                             length √(a²+b²), waist radius √(b²-a²)
//   --blob x1,y1,z1,r1,x2,y2,z2,r2,value      two-lobed blob: two balls blended smoothly, the points
//                                             where exp(-(d1/r1)²) + exp(-(d2/r2)²) >= 1/e

#include "itkImage.h"
#include "itkImageFileWriter.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using ImageType = itk::Image<unsigned short, 3>;

std::vector<double> numbers(const std::string& text)
{
  std::vector<double> v;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
  {
    char* end = nullptr;
    v.push_back(std::strtod(item.c_str(), &end));
    if (item.empty() || *end != '\0')
      throw std::runtime_error("not a number: '" + item + "' in " + text);
  }
  return v;
}

void need(const std::vector<double>& v, size_t n, const std::string& option)
{
  if (v.size() != n)
    throw std::runtime_error(option + " takes " + std::to_string(n) + " comma-separated numbers");
}

template <class Inside>
void paint(ImageType* image, unsigned short value, Inside inside)
{
  const auto size = image->GetLargestPossibleRegion().GetSize();
  for (unsigned z = 0; z < size[2]; ++z)
    for (unsigned y = 0; y < size[1]; ++y)
      for (unsigned x = 0; x < size[0]; ++x)
        if (inside(double(x), double(y), double(z)))
          image->SetPixel({{x, y, z}}, value);
}

int usage()
{
  std::cerr << "usage: MakeLabelImage OUT --size X,Y,Z [--spacing s,s,s] [--origin o,o,o] "
               "[--direction 9 numbers] [--ellipsoid|--shell|--cup|--torus|--box|--voxels|--noise|--bump|--tube|--peanut|--blob ...]\n";
  return 2;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 4)
    return usage();
  try
  {
    const std::string out = argv[1];
    ImageType::Pointer image = ImageType::New();
    std::vector<std::pair<std::string, std::vector<double>>> shapes;
    ImageType::SizeType size{{0, 0, 0}};
    ImageType::SpacingType spacing(1.0);
    ImageType::PointType origin(0.0);
    ImageType::DirectionType direction;
    direction.SetIdentity();
    for (int i = 2; i < argc; ++i)
    {
      const std::string option = argv[i];
      if (i + 1 >= argc)
        throw std::runtime_error(option + " needs a value");
      const std::vector<double> v = numbers(argv[++i]);
      if (option == "--size")
      {
        need(v, 3, option);
        for (int d = 0; d < 3; ++d)
          size[d] = static_cast<itk::SizeValueType>(v[d]);
      }
      else if (option == "--spacing")
      {
        need(v, 3, option);
        for (int d = 0; d < 3; ++d)
          spacing[d] = v[d];
      }
      else if (option == "--origin")
      {
        need(v, 3, option);
        for (int d = 0; d < 3; ++d)
          origin[d] = v[d];
      }
      else if (option == "--direction")
      {
        need(v, 9, option);
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c)
            direction(r, c) = v[3 * r + c];
      }
      else
        shapes.emplace_back(option, v);
    }
    if (size[0] == 0 || size[1] == 0 || size[2] == 0)
      throw std::runtime_error("--size is required and must be positive");
    image->SetRegions(ImageType::RegionType(size));
    image->SetSpacing(spacing);
    image->SetOrigin(origin);
    image->SetDirection(direction);
    image->Allocate(true);

    for (const auto& [option, v] : shapes)
    {
      if (option == "--ellipsoid")
      {
        need(v, 7, option);
        paint(image, v[6], [&](double x, double y, double z) {
          const double dx = (x - v[0]) / v[3], dy = (y - v[1]) / v[4], dz = (z - v[2]) / v[5];
          return dx * dx + dy * dy + dz * dz <= 1.0;
        });
      }
      else if (option == "--bump")
      {
        need(v, 5, option);
        paint(image, v[4], [&](double x, double y, double z) {
          return std::hypot(x - v[0], y - v[1], z - v[2]) <= v[3];
        });
      }
      else if (option == "--tube")
      {
        if (v.size() != 7 && v.size() != 8)
          throw std::runtime_error("--tube takes cx,cy,cz,R,r,degrees,value[,normal axis]");
        // The arc lies in the plane of the two axes other than the normal axis (default z);
        // its middle points along the next axis after the normal one (z: +y... as x->y->z->x).
        const int normal = v.size() == 8 ? static_cast<int>(v[7]) : 2;
        if (normal < 0 || normal > 2)
          throw std::runtime_error("--tube: the normal axis is 0, 1 or 2");
        const int along = (normal + 2) % 3, across = (normal + 1) % 3;
        const double half = 0.5 * v[5] * M_PI / 180.0;
        paint(image, v[6], [&](double x, double y, double z) {
          const double d[3] = {x - v[0], y - v[1], z - v[2]};
          const double du = d[across], dv = d[along], dw = d[normal];
          const double angle = std::atan2(du, dv); // 0 along the middle of the arc
          if (std::fabs(angle) <= half)
            return std::hypot(std::hypot(du, dv) - v[3], dw) <= v[4];
          // Nearest end of the arc.
          const double end = angle > 0 ? half : -half;
          return std::hypot(du - v[3] * std::sin(end), dv - v[3] * std::cos(end), dw) <= v[4];
        });
      }
      else if (option == "--peanut")
      {
        if (v.size() != 6 && v.size() != 9)
          throw std::runtime_error("--peanut takes cx,cy,cz,a,b,value[,ux,uy,uz]");
        if (!(v[4] > v[3]))
          throw std::runtime_error("--peanut needs b > a (else the oval splits in two)");
        double u[3] = {1.0, 0.0, 0.0};
        if (v.size() == 9)
        {
          const double n = std::hypot(v[6], v[7], v[8]);
          if (!(n > 0.0))
            throw std::runtime_error("--peanut: the axis must not be zero");
          for (int k = 0; k < 3; ++k)
            u[k] = v[6 + k] / n;
        }
        const double a2 = v[3] * v[3], b4 = v[4] * v[4] * v[4] * v[4];
        paint(image, v[5], [&](double x, double y, double z) {
          const double d[3] = {x - v[0], y - v[1], z - v[2]};
          const double along = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
          const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
          // Product of the distances to the foci (c ± a·u), squared: (r² + a²)² - 4a²(d·u)² <= b⁴.
          return (r2 + a2) * (r2 + a2) - 4.0 * a2 * along * along <= b4;
        });
      }
      else if (option == "--blob")
      {
        need(v, 9, option);
        paint(image, v[8], [&](double x, double y, double z) {
          const double d1 = std::hypot(x - v[0], y - v[1], z - v[2]) / v[3];
          const double d2 = std::hypot(x - v[4], y - v[5], z - v[6]) / v[7];
          return std::exp(-d1 * d1) + std::exp(-d2 * d2) >= std::exp(-1.0);
        });
      }
      else if (option == "--shell" || option == "--cup")
      {
        need(v, 6, option);
        const bool open = option == "--cup";
        paint(image, v[5], [&](double x, double y, double z) {
          const double r = std::hypot(x - v[0], y - v[1], z - v[2]);
          if (r > v[3])
            return false;
          if (open && z >= v[2] && std::hypot(x - v[0], y - v[1]) <= v[4])
            return false;
          return r > v[4];
        });
      }
      else if (option == "--torus")
      {
        need(v, 6, option);
        paint(image, v[5], [&](double x, double y, double z) {
          const double q = std::hypot(x - v[0], y - v[1]) - v[3];
          return q * q + (z - v[2]) * (z - v[2]) <= v[4] * v[4];
        });
      }
      else if (option == "--box")
      {
        need(v, 7, option);
        paint(image, v[6], [&](double x, double y, double z) {
          return x >= v[0] && x <= v[3] && y >= v[1] && y <= v[4] && z >= v[2] && z <= v[5];
        });
      }
      else if (option == "--voxels")
      {
        if (v.size() < 4 || (v.size() - 1) % 3 != 0)
          throw std::runtime_error("--voxels takes value,x,y,z[,x,y,z...]");
        for (size_t k = 1; k < v.size(); k += 3)
        {
          ImageType::IndexType index{{itk::IndexValueType(v[k]), itk::IndexValueType(v[k + 1]), itk::IndexValueType(v[k + 2])}};
          if (!image->GetLargestPossibleRegion().IsInside(index))
            throw std::runtime_error("voxel outside the image");
          image->SetPixel(index, static_cast<unsigned short>(v[0]));
        }
      }
      else if (option == "--noise")
      {
        need(v, 3, option);
        std::mt19937 random(static_cast<unsigned>(v[2]));
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        paint(image, v[1], [&](double, double, double) { return uniform(random) < v[0]; });
      }
      else
        throw std::runtime_error("unknown option " + option);
    }

    auto writer = itk::ImageFileWriter<ImageType>::New();
    writer->SetFileName(out);
    writer->SetInput(image);
    writer->UseCompressionOn();
    writer->Update();
  }
  catch (const std::exception& e)
  {
    std::cerr << "MakeLabelImage: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
