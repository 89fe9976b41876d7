#include "EdgeContacts.h"
#include "VoxelBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <queue>
#include <random>
#include <vector>

namespace
{

struct Volume
{
  int dims[3];
  std::vector<unsigned short> v;
  Volume(int nx, int ny, int nz, unsigned short fill = 0) : dims{nx, ny, nz}, v(size_t(nx) * ny * nz, fill) {}
  unsigned short& at(int x, int y, int z) { return v[x + size_t(dims[0]) * (y + size_t(dims[1]) * z)]; }
  bool inside(int x, int y, int z) const
  {
    return x >= 0 && y >= 0 && z >= 0 && x < dims[0] && y < dims[1] && z < dims[2];
  }
  bool isFace(int x, int y, int z) const
  {
    return x == 0 || y == 0 || z == 0 || x == dims[0] - 1 || y == dims[1] - 1 || z == dims[2] - 1;
  }
  size_t count(unsigned short value) const { return size_t(std::count(v.begin(), v.end(), value)); }
};

// Background voxels not 6-connected to a face voxel of the background.
size_t enclosedBackground(Volume& vol)
{
  std::vector<char> seen(vol.v.size(), 0);
  std::queue<std::array<int, 3>> queue;
  for (int z = 0; z < vol.dims[2]; ++z)
    for (int y = 0; y < vol.dims[1]; ++y)
      for (int x = 0; x < vol.dims[0]; ++x)
        if (vol.isFace(x, y, z) && vol.at(x, y, z) == 0)
        {
          seen[&vol.at(x, y, z) - vol.v.data()] = 1;
          queue.push({x, y, z});
        }
  const int steps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  while (!queue.empty())
  {
    const auto p = queue.front();
    queue.pop();
    for (const auto& s : steps)
    {
      const int x = p[0] + s[0], y = p[1] + s[1], z = p[2] + s[2];
      if (!vol.inside(x, y, z) || vol.at(x, y, z) != 0)
        continue;
      const size_t i = &vol.at(x, y, z) - vol.v.data();
      if (!seen[i])
      {
        seen[i] = 1;
        queue.push({x, y, z});
      }
    }
  }
  size_t enclosed = 0;
  for (size_t i = 0; i < vol.v.size(); ++i)
    if (vol.v[i] == 0 && !seen[i])
      ++enclosed;
  return enclosed;
}

size_t edgeOnlyContacts(Volume& vol)
{
  return CountEdgeOnlyContacts(vol);
}

TEST(VoxelBuffer, ClearEdgeSetsExactlyTheFaces)
{
  // 3x3x3 of ones cleared with 0: only the centre stays.
  Volume cube(3, 3, 3, 1);
  clear_edge(cube.v.data(), cube.dims, 0);
  EXPECT_EQ(cube.count(1), 1u);
  EXPECT_EQ(cube.at(1, 1, 1), 1);

  // A thin volume has no inner voxel: every voxel is set.
  for (auto d : {std::array<int, 3>{1, 5, 5}, {5, 2, 5}, {5, 5, 2}, {2, 2, 2}})
  {
    Volume thin(d[0], d[1], d[2], 3);
    clear_edge(thin.v.data(), thin.dims, 7);
    EXPECT_EQ(thin.count(7), thin.v.size()) << d[0] << "x" << d[1] << "x" << d[2];
  }

  // On a non-cubic volume the inner block is untouched and every face voxel holds the value.
  Volume box(5, 4, 6, 9);
  clear_edge(box.v.data(), box.dims, 70000); // stored as 16 bits: 70000 - 65536
  for (int z = 0; z < 6; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(box.at(x, y, z), box.isFace(x, y, z) ? 70000 - 65536 : 9);
}

TEST(VoxelBuffer, FillClosesCavitiesAndKeepsOpenings)
{
  // Closed hollow cube (one-voxel wall) away from the faces: interior filled, outside stays 0.
  Volume hollow(10, 10, 10);
  for (int z = 2; z <= 7; ++z)
    for (int y = 2; y <= 7; ++y)
      for (int x = 2; x <= 7; ++x)
        if (x == 2 || x == 7 || y == 2 || y == 7 || z == 2 || z == 7)
          hollow.at(x, y, z) = 255;
  draw_fill_inside_image(hollow.v.data(), hollow.dims, 255);
  EXPECT_EQ(hollow.count(255), 6u * 6u * 6u);
  EXPECT_EQ(hollow.at(4, 4, 4), 255);
  EXPECT_EQ(hollow.at(1, 1, 1), 0);

  // A cup open towards rising z keeps its inside empty: the backward sweep brings the outside
  // marker down from the top face.
  Volume cup(10, 10, 10);
  for (int z = 2; z <= 8; ++z)
    for (int y = 2; y <= 7; ++y)
      for (int x = 2; x <= 7; ++x)
        if (x == 2 || x == 7 || y == 2 || y == 7 || z == 2)
          cup.at(x, y, z) = 255;
  const size_t wall = cup.count(255);
  draw_fill_inside_image(cup.v.data(), cup.dims, 255);
  EXPECT_EQ(cup.count(255), wall);
  EXPECT_EQ(cup.at(4, 4, 3), 0);

  // A cup open towards falling z: the forward sweep carries the marker up into it.
  Volume down(10, 10, 10);
  for (int z = 1; z <= 7; ++z)
    for (int y = 2; y <= 7; ++y)
      for (int x = 2; x <= 7; ++x)
        if (x == 2 || x == 7 || y == 2 || y == 7 || z == 7)
          down.at(x, y, z) = 255;
  draw_fill_inside_image(down.v.data(), down.dims, 255);
  EXPECT_EQ(down.at(4, 4, 5), 0);
}

TEST(VoxelBuffer, FillClearsFacesAndPassesOtherValues)
{
  Volume vol(6, 6, 6);
  vol.at(0, 3, 3) = 255;  // object on a face
  vol.at(3, 3, 3) = 17;   // another value
  vol.at(2, 2, 2) = 254;  // the outside marker of 255
  draw_fill_inside_image(vol.v.data(), vol.dims, 255);
  EXPECT_EQ(vol.at(0, 3, 3), 0);
  EXPECT_EQ(vol.at(3, 3, 3), 17);
  EXPECT_EQ(vol.at(2, 2, 2), 0);
  EXPECT_EQ(vol.count(255), 0u);

  // Value 1 uses 2 as marker, value 0 uses 1; with 0 nothing changes inside an empty volume.
  Volume ones(5, 5, 5);
  for (int z = 1; z <= 3; ++z)
    for (int y = 1; y <= 3; ++y)
      for (int x = 1; x <= 3; ++x)
        if (!(x == 2 && y == 2 && z == 2))
          ones.at(x, y, z) = 1;
  draw_fill_inside_image(ones.v.data(), ones.dims, 1);
  EXPECT_EQ(ones.count(1), 27u);
  EXPECT_EQ(ones.count(2), 0u);
}

TEST(VoxelBuffer, FillLeavesNoEnclosedBackgroundOnRandomObjects)
{
  // Whatever the sweeps miss is filled, and whatever they reach is truly connected to the
  // border, so no enclosed background can remain.
  std::mt19937 random(11);
  for (int trial = 0; trial < 20; ++trial)
  {
    Volume vol(12, 11, 13);
    std::bernoulli_distribution object(0.25 + 0.02 * trial);
    for (auto& v : vol.v)
      v = object(random) ? 255 : 0;
    draw_fill_inside_image(vol.v.data(), vol.dims, 255);
    EXPECT_EQ(enclosedBackground(vol), 0u) << "trial " << trial;
    for (int z = 0; z < 13; ++z)
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 12; ++x)
          if (vol.isFace(x, y, z))
          {
            ASSERT_EQ(vol.at(x, y, z), 0);
          }
  }
}

TEST(VoxelBuffer, NoDiagConnectClosesEdgeContacts)
{
  Volume vol(6, 6, 6);
  vol.at(2, 2, 2) = 1;
  vol.at(3, 3, 2) = 1;
  cleftorVerbose = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(NoDiagConnect(vol.v.data(), vol.dims), 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  cleftorVerbose = 0;
  EXPECT_EQ(printed, "NoDiag scan 1\nNoDiag scan 2\n");
  // Test 2 at (2,2,2) sets (3,2,2) with the visited voxel's value.
  EXPECT_EQ(vol.at(3, 2, 2), 1);
  EXPECT_EQ(vol.at(2, 3, 2), 0);
  EXPECT_EQ(vol.count(1), 3u);

  // Corner-only contacts are left alone; nothing is printed without the verbose flag.
  Volume corner(6, 6, 6);
  corner.at(2, 2, 2) = 1;
  corner.at(3, 3, 3) = 1;
  testing::internal::CaptureStdout();
  NoDiagConnect(corner.v.data(), corner.dims);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(corner.count(1), 2u);

  // A contact in the y-z plane is closed on the y side with the visited voxel's value.
  Volume yz(6, 6, 6);
  yz.at(2, 2, 2) = 5;
  yz.at(2, 3, 3) = 9;
  NoDiagConnect(yz.v.data(), yz.dims);
  EXPECT_EQ(yz.at(2, 3, 2), 5); // test 10 at (2,2,2)
  EXPECT_EQ(yz.at(2, 2, 3), 0);
}

TEST(VoxelBuffer, NoDiagConnectLeavesNoEdgeContactsAndSparesFaces)
{
  std::mt19937 random(5);
  for (int trial = 0; trial < 10; ++trial)
  {
    Volume vol(14, 12, 10);
    std::bernoulli_distribution object(0.1 + 0.03 * trial);
    for (auto& v : vol.v)
      v = object(random) ? 1 : 0;
    clear_edge(vol.v.data(), vol.dims, 0);
    const size_t before = vol.count(1);
    NoDiagConnect(vol.v.data(), vol.dims);
    EXPECT_EQ(edgeOnlyContacts(vol), 0u) << "trial " << trial;
    EXPECT_GE(vol.count(1), before); // voxels are only added
    for (int z = 0; z < 10; ++z)
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 14; ++x)
          if (vol.isFace(x, y, z))
          {
            ASSERT_EQ(vol.at(x, y, z), 0);
          }
  }
}

TEST(VoxelBuffer, FillEnclosedBackgroundFillsExactlyTheCavities)
{
  std::mt19937 random(23);
  for (int trial = 0; trial < 20; ++trial)
  {
    Volume vol(11, 13, 12);
    std::bernoulli_distribution object(0.3 + 0.02 * trial);
    for (auto& v : vol.v)
      v = object(random) ? 1 : 0;
    if (trial % 2 == 0)
      clear_edge(vol.v.data(), vol.dims, 0);
    Volume before = vol;
    const size_t enclosed = enclosedBackground(before);
    const long filled = fill_enclosed_background(vol.v.data(), vol.dims, 1);
    EXPECT_EQ(size_t(filled), enclosed) << "trial " << trial;
    EXPECT_EQ(enclosedBackground(vol), 0u) << "trial " << trial;
    // Only background changed, and only to the object value.
    size_t changed = 0;
    for (size_t i = 0; i < vol.v.size(); ++i)
      if (vol.v[i] != before.v[i])
      {
        ++changed;
        EXPECT_EQ(before.v[i], 0);
        EXPECT_EQ(vol.v[i], 1);
      }
    EXPECT_EQ(changed, enclosed);
  }

  // A pocket reached from the border only through a path that turns back twice along x is not a
  // cavity: the two-sweep fill closes it, this fill leaves it open.
  Volume pocket(12, 10, 5, 255);
  const int path[][3] = {{0, 2, 2}, {1, 2, 2}, {2, 2, 2}, {3, 2, 2}, {4, 2, 2}, {5, 2, 2}, {6, 2, 2}, {7, 2, 2}, {8, 2, 2},
                         {8, 3, 2}, {8, 4, 2}, {7, 4, 2}, {6, 4, 2}, {5, 4, 2}, {4, 4, 2}, {3, 4, 2}, {2, 4, 2},
                         {2, 5, 2}, {2, 6, 2}, {3, 6, 2}, {4, 6, 2}, {5, 6, 2}, {6, 6, 2}, {7, 6, 2}, {8, 6, 2}};
  for (const auto& p : path)
    pocket.at(p[0], p[1], p[2]) = 0;
  Volume swept = pocket;
  EXPECT_EQ(fill_enclosed_background(pocket.v.data(), pocket.dims, 255), 0);
  EXPECT_EQ(pocket.at(8, 6, 2), 0);
  draw_fill_inside_image(swept.v.data(), swept.dims, 255);
  EXPECT_EQ(swept.at(8, 6, 2), 255);
}

} // namespace
