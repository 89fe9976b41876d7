#ifndef VELLUMOR_LOGO_H
#define VELLUMOR_LOGO_H

// The viewer's logo: a shaded sphere coloured by the distance map beside the bands of the four
// colour maps, drawn from code. "--logo" prints it as
//   LOGO / width / height / components / length of the encoded text / the encoded text
// one per line; the text is base64 of the zlib-compressed pixels (rows from the top, RGB).

#include <ostream>
#include <string>
#include <vector>

namespace vellumor
{

constexpr int kLogoWidth = 275;
constexpr int kLogoHeight = 77;
constexpr int kLogoComponents = 3;

std::vector<unsigned char> LogoPixels();
std::string EncodedLogo();
void PrintLogo(std::ostream& out);

} // namespace vellumor

#endif
