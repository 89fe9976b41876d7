// Brissel: copies the mesh objects of two Meta object files into one new Meta scene file,
// optionally with new object identifiers.

#include "argio.h"
#include "MetaMeshIO.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

namespace
{

using MeshType = shape::FloatMeshType;

int usage()
{
  std::cout << " use: ... FileToLoad1 FileToLoad2 FileToWriteTo [IdOptions]" << std::endl
            << " IdOptions:" << std::endl
            << "      -combineids                  set a different Id to each mesh in the new file  " << std::endl
            << "      -id1 [value]                 set the ids of the objects from file1 to value  " << std::endl
            << "      -id2 [value]                 set the ids of the objects from file2 to value  " << std::endl
            << "      -id1 [value1] -id2 [value2]  set the ids of the objects from file1 to value1 and the ones from file2 to value2 "
            << std::endl
            << std::endl
            << " exemple: Brissel File1 File2 File3 -id1 5 -id2 7   " << std::endl
            << " copies the objects from File1 and File2 into File3 and " << std::endl
            << "      sets the ids of the objects from File1 to 5 and the ones from File2 to 7 " << std::endl
            << std::endl
            << std::endl;
  return 0;
}

// Reads the leading decimal digits of the text; a word that starts with no number gives 0, and
// "12abc" gives 12. Values beyond the int range are clamped, so 99999999999 becomes INT_MAX
// instead of wrapping to an unrelated identifier.
int toInt(const char* text)
{
  const long v = std::strtol(text, nullptr, 10);
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

} // namespace

int main(int argc, const char* argv[])
{
  // argc counts the program name, so 4 to 8 means three file names and at most four option words.
  if (argc < 4 || argc > 8 || ipExistsArgument(argv, "-usage") || ipExistsArgument(argv, "-help"))
    return usage();

  // Identifier rule per file: unset keeps the identifiers read.
  std::optional<int> newId[2];
  bool combine = false;
  const int extra = argc - 4;
  const char** words = argv + 4;
  if (extra == 1)
  {
    if (std::strcmp(words[0], "-combineids") != 0)
    {
      std::cout << "invalid options" << std::endl;
      return 0;
    }
    combine = true;
  }
  else if (extra == 3)
  {
    std::cout << "invalid number of arguments" << std::endl;
    return 0;
  }
  else
  {
    // Here extra is 0, 2 or 4, so the words are read as option and value pairs. A pair with an
    // unknown option is skipped together with its value, and a repeated option overrides the
    // earlier one: "-id1 5 -id1 6" leaves 6.
    for (int w = 0; w + 1 < extra; w += 2)
    {
      if (std::strcmp(words[w], "-id1") == 0)
        newId[0] = toInt(words[w + 1]);
      else if (std::strcmp(words[w], "-id2") == 0)
        newId[1] = toInt(words[w + 1]);
    }
  }

  // The mesh objects of both files, as read: placement, name and colour travel with them.
  std::vector<itk::MeshSpatialObject<MeshType>::Pointer> meshes[2];
  try
  {
    // Both inputs are read before the output is touched, so an input that fails to load ends the
    // program with nothing written.
    for (int f = 0; f < 2; ++f)
      meshes[f] = shape::ReadAllMetaMeshObjects<MeshType>(argv[1 + f]);
  }
  catch (const itk::ExceptionObject& e)
  {
    std::cout << e.GetDescription() << std::endl;
    return 1;
  }

  // These plain pointers do not own the objects; the smart pointers in meshes must stay alive
  // until the scene is written.
  std::vector<const itk::MeshSpatialObject<MeshType>*> scene;
  std::vector<int> sceneIds;
  for (int f = 0; f < 2; ++f)
    for (const auto& object : meshes[f])
    {
      scene.push_back(object);
      // The object is already in the scene here, so combined identifiers run from 1 across both
      // files: two meshes in each file get 1, 2, 3, 4. Without that option, a value given for the
      // file wins over the identifier read. sceneIds must stay parallel to scene.
      sceneIds.push_back(combine ? static_cast<int>(scene.size()) : newId[f] ? *newId[f] : object->GetId());
    }

  std::cout << "Number of objects in the file: " << scene.size() << std::endl
            << "including" << std::endl
            << meshes[0].size() << " mesh(es) from the first file and " << std::endl
            << meshes[1].size() << " mesh(es) from the second file." << std::endl;
  try
  {
    shape::WriteMetaMeshObjects<MeshType>(scene, sceneIds, argv[3]);
  }
  catch (const itk::ExceptionObject& e)
  {
    std::cout << e.GetDescription() << std::endl;
    return 1;
  }
  return 0;
}
