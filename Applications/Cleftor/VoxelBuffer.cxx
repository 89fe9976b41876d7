#include "VoxelBuffer.h"

#include <cstddef>
#include <iostream>
#include <vector>

int cleftorVerbose = 0;

namespace
{

// Sets the face voxels to value: whole rows on the y and z faces, the two end voxels elsewhere.
void setFaces(unsigned short* buffer, const int* dims, unsigned short value)
{
  const std::ptrdiff_t nx = dims[0], ny = dims[1], nz = dims[2];
  if (nx <= 0 || ny <= 0 || nz <= 0)
    return;
  for (std::ptrdiff_t z = 0; z < nz; ++z)
    for (std::ptrdiff_t y = 0; y < ny; ++y)
    {
      unsigned short* row = buffer + nx * (y + ny * z);
      if (y == 0 || y == ny - 1 || z == 0 || z == nz - 1)
      {
        for (std::ptrdiff_t x = 0; x < nx; ++x)
          row[x] = value;
      }
      else
      {
        row[0] = value;
        row[nx - 1] = value;
      }
    }
}

} // namespace

void clear_edge(unsigned short* buffer, int* dims, int value)
{
  setFaces(buffer, dims, static_cast<unsigned short>(value));
}

void draw_fill_inside_image(unsigned short* buffer, int* dims, int value)
{
  const std::ptrdiff_t nx = dims[0], ny = dims[1], nz = dims[2];
  if (nx <= 0 || ny <= 0 || nz <= 0)
    return;
  const unsigned short object = static_cast<unsigned short>(value);
  const unsigned short outside = static_cast<unsigned short>(value > 1 ? value - 1 : value + 1);
  setFaces(buffer, dims, outside);

  const std::ptrdiff_t sy = nx, sz = nx * ny;
  // Forward sweep: the outside marker spreads along rising x, y and z.
  for (std::ptrdiff_t z = 1; z < nz - 1; ++z)
    for (std::ptrdiff_t y = 1; y < ny - 1; ++y)
    {
      unsigned short* p = buffer + nx * (y + ny * z);
      for (std::ptrdiff_t x = 1; x < nx - 1; ++x)
        if (p[x] == 0 && (p[x - 1] == outside || p[x - sy] == outside || p[x - sz] == outside))
          p[x] = outside;
    }
  // Backward sweep: then along falling x, y and z.
  for (std::ptrdiff_t z = nz - 2; z >= 1; --z)
    for (std::ptrdiff_t y = ny - 2; y >= 1; --y)
    {
      unsigned short* p = buffer + nx * (y + ny * z);
      for (std::ptrdiff_t x = nx - 2; x >= 1; --x)
        if (p[x] == 0 && (p[x + 1] == outside || p[x + sy] == outside || p[x + sz] == outside))
          p[x] = outside;
    }
  // Outside back to background, everything not reached becomes object.
  const std::ptrdiff_t total = nx * ny * nz;
  for (std::ptrdiff_t i = 0; i < total; ++i)
  {
    if (buffer[i] == outside)
      buffer[i] = 0;
    else if (buffer[i] == 0)
      buffer[i] = object;
  }
}

int NoDiagConnect(unsigned short* buffer, int* dims)
{
  const std::ptrdiff_t nx = dims[0], ny = dims[1], nz = dims[2];
  const std::ptrdiff_t sx = 1, sy = nx, sz = nx * ny;
  // The twelve diagonal tests in their order: offset of the diagonal neighbour d, of the voxel a
  // that is set and of the other completing voxel b. Contacts in a plane containing the x axis
  // are closed on the x side, contacts in the y-z plane on the y side.
  struct Test
  {
    std::ptrdiff_t d, a, b;
  };
  const Test tests[12] = {
    {-sx - sy, -sx, -sy}, {+sx + sy, +sx, +sy}, {+sx - sy, +sx, -sy}, {-sx + sy, -sx, +sy},
    {-sx - sz, -sx, -sz}, {+sx + sz, +sx, +sz}, {+sx - sz, +sx, -sz}, {-sx + sz, -sx, +sz},
    {-sy - sz, -sy, -sz}, {+sy + sz, +sy, +sz}, {+sy - sz, +sy, -sz}, {-sy + sz, -sy, +sz},
  };

  int scan = 0;
  bool changed = true;
  while (changed)
  {
    ++scan;
    if (cleftorVerbose)
      std::cout << "NoDiag scan " << scan << std::endl;
    changed = false;
    for (std::ptrdiff_t x = 1; x < nx - 1; ++x)
      for (std::ptrdiff_t y = 1; y < ny - 1; ++y)
      {
        unsigned short* c = buffer + x + nx * (y + ny * 1);
        for (std::ptrdiff_t z = 1; z < nz - 1; ++z, c += sz)
        {
          const unsigned short v = *c;
          if (v == 0)
            continue;
          for (const Test& t : tests)
            if (c[t.d] != 0 && c[t.a] == 0 && c[t.b] == 0)
            {
              c[t.a] = v;
              changed = true;
            }
        }
      }
  }
  return 1;
}

long fill_enclosed_background(unsigned short* buffer, int* dims, int value)
{
  const std::ptrdiff_t nx = dims[0], ny = dims[1], nz = dims[2];
  if (nx <= 0 || ny <= 0 || nz <= 0)
    return 0;
  const std::ptrdiff_t sy = nx, sz = nx * ny, total = nx * ny * nz;

  // Flood the background from the faces with an explicit stack of voxel positions.
  std::vector<unsigned char> outside(static_cast<size_t>(total), 0);
  std::vector<std::ptrdiff_t> stack;
  for (std::ptrdiff_t z = 0; z < nz; ++z)
    for (std::ptrdiff_t y = 0; y < ny; ++y)
      for (std::ptrdiff_t x = 0; x < nx; ++x)
      {
        if (!(x == 0 || y == 0 || z == 0 || x == nx - 1 || y == ny - 1 || z == nz - 1))
          continue;
        const std::ptrdiff_t i = x + sy * y + sz * z;
        if (buffer[i] == 0 && !outside[i])
        {
          outside[i] = 1;
          stack.push_back(i);
        }
      }
  while (!stack.empty())
  {
    const std::ptrdiff_t i = stack.back();
    stack.pop_back();
    const std::ptrdiff_t x = i % nx, y = (i / nx) % ny, z = i / sz;
    const std::ptrdiff_t neighbours[6] = {x > 0 ? i - 1 : -1,       x < nx - 1 ? i + 1 : -1,
                                          y > 0 ? i - sy : -1,      y < ny - 1 ? i + sy : -1,
                                          z > 0 ? i - sz : -1,      z < nz - 1 ? i + sz : -1};
    for (std::ptrdiff_t n : neighbours)
      if (n >= 0 && buffer[n] == 0 && !outside[n])
      {
        outside[n] = 1;
        stack.push_back(n);
      }
  }

  long filled = 0;
  const unsigned short object = static_cast<unsigned short>(value);
  for (std::ptrdiff_t i = 0; i < total; ++i)
    if (buffer[i] == 0 && !outside[i])
    {
      buffer[i] = object;
      ++filled;
    }
  return filled;
}
