// The viewer's module description ("--xml").

#include "vtkVellumor.h"

#include <ostream>
#include <string>
#include <vector>

#ifndef VELLUMOR_CONTRIBUTOR
// A definition given by the build wins over this default. It must be a string literal, because it
// is joined to its neighbours by literal concatenation.
#define VELLUMOR_CONTRIBUTOR "The shape analysis toolbox developers"
#endif

namespace
{

// One child element of a parameter: its tag and text.
using Child = std::pair<std::string, std::string>;

// Children are written in the order given and a tag may repeat, which is how an enumeration lists
// its choices. Texts go out unescaped, so they must not contain characters such as & or <.
void Parameter(std::ostream& out, const std::string& type, const std::vector<Child>& children)
{
  out << "    <" << type << ">\n";
  for (const auto& [tag, text] : children)
    out << "      <" << tag << ">" << text << "</" << tag << ">\n";
  out << "    </" << type << ">\n";
}

// Leaves the parameters element open: the parameters written next become its children, and
// GroupEnd must follow before another group starts, or the XML would nest wrongly.
void GroupStart(std::ostream& out, const char* label, const char* description)
{
  out << "  <parameters>\n"
      << "    <label>" << label << "</label>\n"
      << "    <description>" << description << "</description>\n";
}

void GroupEnd(std::ostream& out)
{
  out << "  </parameters>\n";
}

// A real in [0, 1] or [0, 20]: name, minimum, maximum, default, label, long flag.
void BoundedFloat(std::ostream& out, const std::string& name, const char* maximum, const char* value, const char* label)
{
  // The name doubles as the long flag, and the minimum is fixed at 0.0. Bounds and default are
  // passed as text so that they appear exactly as written, "20.0" and not "20".
  Parameter(out, "float",
            { { "name", name }, { "minimum", "0.0" }, { "maximum", maximum }, { "default", value }, { "label", label },
              { "longflag", name } });
}

} // namespace

// Writes the document front to back in one pass. The executable element opened by the first write
// is closed by the last one, so new groups belong between them.
void vtkVellumor::GenerateXMLDescription(std::ostream& out)
{
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<executable>\n"
         "  <category>Orrin</category>\n"
         "  <title>Vellumor</title>\n"
         "  <description>Vellumor enables visualizing various data sets associated with surfaces. Given a surface "
         "mesh, Vellumor can create customizable visualizations of scalar maps, vector fields, ellipsoid fields. "
         "Multiple attribute sets can also be layered in a single visualization.</description>\n"
         "  <acknowledgements></acknowledgements>\n"
         "  <contributor>" VELLUMOR_CONTRIBUTOR "</contributor>\n";

  GroupStart(out, "Input/Output Files", "The surface mesh and the attribute files, as well as the image file to be created.");
  Parameter(out, "geometry", { { "name", "mesh" }, { "label", "Surface mesh" }, { "channel", "input" }, { "longflag", "mesh" } });
  // These entries differ only in name and label, so a new file parameter needs just a row here.
  // Their default is the four-letter text NULL, not a null pointer.
  const std::pair<const char*, const char*> files[] = {
    { "scalar", "1D Attribute" }, { "vector", "3D Attribute" }, { "ellipsoid", "Ellipsoid Attribute" }, { "image", "Output image" }
  };
  for (const auto& [name, label] : files)
    Parameter(out, "file", { { "name", name }, { "label", label }, { "longflag", name }, { "default", "NULL" } });
  GroupEnd(out);

  GroupStart(out, "Visualization Parameters", "Parameters regarding the visualization options");
  // Has the same children as BoundedFloat writes, but with the label ahead of the bounds; calling
  // the helper instead would change the order in the output.
  Parameter(out, "float",
            { { "name", "opacity" }, { "label", "Mesh Opacity" }, { "minimum", "0.0" }, { "maximum", "1.0" },
              { "default", "1.0" }, { "longflag", "opacity" } });
  BoundedFloat(out, "scale", "20.0", "1.0", "Feature Scale");
  BoundedFloat(out, "br", "1.0", "0.0", "Background Color - Red");
  BoundedFloat(out, "bg", "1.0", "0.0", "Background Color - Green");
  BoundedFloat(out, "bb", "1.0", "0.0", "Background Color - Blue");
  // The default has to repeat one of the element texts exactly, here PValue.
  Parameter(out, "string-enumeration",
            { { "name", "visMode" }, { "element", "PValue" }, { "element", "DistanceMap" }, { "default", "PValue" },
              { "label", "Visualization Mode" }, { "longflag", "visMode" } });
  BoundedFloat(out, "pvalue", "1.0", "0.05", "P Value Threshold");
  // The two distance limits carry no minimum or maximum, as distances depend on the data and have
  // no natural bounds.
  Parameter(out, "float", { { "name", "distMapMin" }, { "default", "0.0" }, { "label", "Distance Map - Min" }, { "longflag", "distMapMin" } });
  Parameter(out, "float", { { "name", "distMapMax" }, { "default", "1.0" }, { "label", "Distance Map - Max" }, { "longflag", "distMapMax" } });
  GroupEnd(out);

  GroupStart(out, "Camera Parameters", "Camera's position, focal point, up-vector and zoom amount");
  Parameter(out, "boolean",
            { { "name", "cameraSwitch" }, { "label", "Use Camera Parameters" }, { "longflag", "cameraSwitch" }, { "default", "false" } });
  // Unlike the floats above, these get no default, so the description leaves their values open.
  const std::pair<const char*, const char*> camera[] = {
    { "posx", "Position - X" },    { "posy", "Position - Y" },    { "posz", "Position - Z" },
    { "focx", "Focal Point - X" }, { "focy", "Focal Point - Y" }, { "focz", "Focal Point - Z" },
    { "upx", "Up Vector - X" },    { "upy", "Up Vector - Y" },    { "upz", "Up Vector - Z" },
    { "zoom", "Zoom" },
  };
  for (const auto& [name, label] : camera)
    Parameter(out, "float", { { "name", name }, { "label", label }, { "longflag", name } });
  GroupEnd(out);

  out << "</executable>\n";
  // Flushed so that the closing tag has left the stream's buffer when the function returns.
  out.flush();
}
