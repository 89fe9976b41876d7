/*
 * Draws a small RGB picture pixel by pixel, compresses it and writes it as text. Printing asks for
 * the encoded text, which asks for the pixels; nothing is cached, so each call draws anew. The
 * colours come from the shared colour map builders, so a change there changes the picture too.
 */
#include "VellumorLogo.h"

#include "VellumorColorMaps.h"

#include <vtkBase64Utilities.h>
#include <vtkColorTransferFunction.h>
#include <vtkNew.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vellumor
{

std::vector<unsigned char> LogoPixels()
{
  vtkNew<vtkColorTransferFunction> distance, pvalue, signedDistance, roi;
  BuildDistanceMap(distance, 0.0, 1.0);
  BuildPValueMap(pvalue, 0.05);
  BuildSignedDistanceMap(signedDistance, -1.0, -0.2, 0.2, 1.0);
  BuildROIMap(roi, 0.0, 1.0);

  std::vector<unsigned char> pixels(static_cast<size_t>(kLogoWidth) * kLogoHeight * kLogoComponents);
  const double cx = 38.0, cy = 38.0, radius = 33.0;
  // Light from the upper left, towards the viewer.
  const double light[3] = { -0.45, 0.55, 0.70 };
  for (int y = 0; y < kLogoHeight; ++y)
    for (int x = 0; x < kLogoWidth; ++x)
    {
      // A dark blue-grey ground, lighter towards the top.
      double rgb[3] = { 0.10, 0.12, 0.18 + 0.10 * (1.0 - y / double(kLogoHeight)) };
      // Rows count downwards, so dy is flipped to make up positive, as the light direction
      // expects.
      const double dx = (x - cx) / radius, dy = (cy - y) / radius;
      const double r2 = dx * dx + dy * dy;
      if (r2 <= 1.0)
      {
        // A sphere coloured by its height, shaded by the light.
        const double dz = std::sqrt(1.0 - r2);
        // On a unit sphere (dx, dy, dz) is also the surface normal, so the dot product is the
        // diffuse light. The centre has the normal (0, 0, 1) and gets 0.70; the floor of 0.15
        // keeps the far side from going black.
        const double shade = std::max(0.15, dx * light[0] + dy * light[1] + dz * light[2]);
        distance->GetColor(0.5 * (1.0 - dy), rgb);
        for (double& c : rgb)
          c *= shade;
      }
      else if (x >= 85 && x <= 265 && y >= 10 && y <= 66)
      {
        // Four bands, one per colour map, each running over its map's range.
        const int band = std::min(3, (y - 10) / 14);
        const double t = (x - 85) / 180.0;
        // Of the 14 rows in a band, 11 are coloured and 3 keep the ground as a gap: row 24 starts
        // the second band, row 35 its gap.
        if ((y - 10) % 14 < 11)
        {
          if (band == 0)
            pvalue->GetColor(t * 0.2, rgb);
          else if (band == 1)
            distance->GetColor(t, rgb);
          else if (band == 2)
            signedDistance->GetColor(2.0 * t - 1.0, rgb);
          else
            roi->GetColor(2.0 * t - 1.0, rgb);
        }
      }
      unsigned char* p = &pixels[(static_cast<size_t>(y) * kLogoWidth + x) * kLogoComponents];
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<unsigned char>(std::lround(std::min(1.0, std::max(0.0, rgb[c])) * 255.0));
    }
  return pixels;
}

std::string EncodedLogo()
{
  const std::vector<unsigned char> pixels = LogoPixels();
  // compressBound gives the worst case for the buffer; compress2 then replaces packedSize with the
  // real length, which the encoding below relies on.
  uLongf packedSize = compressBound(static_cast<uLong>(pixels.size()));
  std::vector<unsigned char> packed(packedSize);
  if (compress2(packed.data(), &packedSize, pixels.data(), static_cast<uLong>(pixels.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("cannot compress the logo");
  // Base64 writes 4 characters for every started group of 3 bytes: 4 bytes give (4 + 2) / 3 = 2
  // groups, so 8 characters.
  std::string text(4 * ((packedSize + 2) / 3), '\0');
  const unsigned long length =
    vtkBase64Utilities::Encode(packed.data(), packedSize, reinterpret_cast<unsigned char*>(&text[0]));
  text.resize(length);
  return text;
}

void PrintLogo(std::ostream& out)
{
  const std::string text = EncodedLogo();
  out << "LOGO\n" << kLogoWidth << "\n" << kLogoHeight << "\n" << kLogoComponents << "\n" << text.size() << "\n" << text << "\n";
  out.flush();
}

} // namespace vellumor
