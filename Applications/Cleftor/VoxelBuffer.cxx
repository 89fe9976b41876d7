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
  const int nx = dims[0], ny = dims[1], nz = dims[2];
  if (nx <= 0 || ny <= 0 || nz <= 0)
    return 0;
  const std::ptrdiff_t sy = nx, sz = std::ptrdiff_t(nx) * ny, total = sz * nz;

  // Flood the background from the faces, depth first with an explicit stack of positions.
  struct Position
  {
    int x, y, z;
  };
  std::vector<unsigned char> outside(static_cast<size_t>(total), 0);
  std::vector<Position> stack;
  const auto visit = [&](int x, int y, int z) {
    const std::ptrdiff_t i = x + sy * y + sz * z;
    if (buffer[i] == 0 && !outside[i])
    {
      outside[i] = 1;
      stack.push_back({x, y, z});
    }
  };
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
    {
      const bool wholeRow = y == 0 || z == 0 || y == ny - 1 || z == nz - 1;
      for (int x = 0; x < nx; x += (wholeRow || x == nx - 1) ? 1 : nx - 1)
        visit(x, y, z);
    }
  while (!stack.empty())
  {
    const Position p = stack.back();
    stack.pop_back();
    if (p.x > 0)
      visit(p.x - 1, p.y, p.z);
    if (p.x < nx - 1)
      visit(p.x + 1, p.y, p.z);
    if (p.y > 0)
      visit(p.x, p.y - 1, p.z);
    if (p.y < ny - 1)
      visit(p.x, p.y + 1, p.z);
    if (p.z > 0)
      visit(p.x, p.y, p.z - 1);
    if (p.z < nz - 1)
      visit(p.x, p.y, p.z + 1);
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
