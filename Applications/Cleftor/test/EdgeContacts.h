#ifndef CLEFTOR_EDGECONTACTS_H
#define CLEFTOR_EDGECONTACTS_H

#include <cstddef>

// Pairs of object voxels that touch along an edge only (both voxels completing the square are
// background). Works on any volume with dims[3], inside(x, y, z) and at(x, y, z).
template <class VolumeT>
std::size_t CountEdgeOnlyContacts(VolumeT& vol)
{
  std::size_t contacts = 0;
  // Each unordered pair once: the second voxel is the larger in the first differing axis.
  const int pairs[6][3] = {{1, 1, 0}, {1, -1, 0}, {1, 0, 1}, {1, 0, -1}, {0, 1, 1}, {0, 1, -1}};
  for (int z = 0; z < vol.dims[2]; ++z)
    for (int y = 0; y < vol.dims[1]; ++y)
      for (int x = 0; x < vol.dims[0]; ++x)
      {
        if (vol.at(x, y, z) == 0)
          continue;
        for (const auto& d : pairs)
        {
          const int X = x + d[0], Y = y + d[1], Z = z + d[2];
          if (!vol.inside(X, Y, Z) || vol.at(X, Y, Z) == 0)
            continue;
          // The two completing voxels change one of the two differing coordinates each.
          int a[3] = {x, y, z}, b[3] = {x, y, z};
          int changed = 0;
          for (int k = 0; k < 3; ++k)
            if (d[k] != 0)
              (changed++ == 0 ? a : b)[k] += d[k];
          if (vol.at(a[0], a[1], a[2]) == 0 && vol.at(b[0], b[1], b[2]) == 0)
            ++contacts;
        }
      }
  return contacts;
}

#endif
