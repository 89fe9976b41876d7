// Surface net: lookup tables over all 256 codes, net invariants on a table of shapes, containers.

#include "SurfaceNet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace
{

bool In(int mask, int k) { return (mask >> k) & 1; }
int Axis(int d) { return d / 2; }

// All cycle rotations of a row are equivalent; true when (faces, corners) equals a rotation of
// the table's cycle for mask w.
bool CycleMatches(int w, const std::vector<int>& faces, const std::vector<int>& corners)
{
  const int* row = GetSurfaceNetTables().pt2[w];
  const int n = row[1];
  if (n != static_cast<int>(faces.size()))
    return false;
  for (int s = 0; s < n; ++s)
  {
    bool ok = true;
    for (int i = 0; i < n && ok; ++i)
      ok = row[2 + (s + i) % n] == faces[i] && row[9 + (s + i) % n] == corners[i];
    if (ok)
      return true;
  }
  return false;
}

TEST(SurfaceNetTables, TrDirectMapsFaceCornersToTheNeighbourCell)
{
  const auto& T = GetSurfaceNetTables();
  const int row0[8] = {1, -1, 3, -1, 5, -1, 7, -1};
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(T.tr_direct[0][k], row0[k]);
  for (int d = 0; d < 6; ++d)
    for (int k = 0; k < 8; ++k)
    {
      const int bit = 1 << Axis(d);
      const bool onFace = ((k & bit) != 0) == (d % 2 == 1);
      if (!onFace)
        EXPECT_EQ(T.tr_direct[d][k], -1) << d << " " << k;
      else
        EXPECT_EQ(T.tr_direct[d][k], k ^ bit) << d << " " << k; // same voxel, opposite side
    }
}

TEST(SurfaceNetTables, Pt1GroupsAreThe6ConnectedComponents)
{
  const auto& T = GetSurfaceNetTables();
  for (int code = 0; code < 256; ++code)
  {
    const int* row = T.pt1[code];
    ASSERT_EQ(row[0], code);
    const int groups = row[1];
    ASSERT_GE(groups, 1);
    ASSERT_LE(groups, 4);
    for (int g = groups; g < 4; ++g)
      EXPECT_EQ(row[2 + g], 0) << code;
    if (code == 0 || code == 255)
    {
      EXPECT_EQ(groups, 1);
      EXPECT_EQ(row[2], 0);
      continue;
    }
    const int bg = 255 & ~code;
    const bool split = (code == 126 || code == 189 || code == 219 || code == 231);
    if (split)
    {
      ASSERT_EQ(groups, 2) << code;
      std::set<int> masks{row[2], row[3]};
      int b0 = -1, b1 = -1;
      for (int k = 0; k < 8; ++k)
        if (In(bg, k))
          (b0 < 0 ? b0 : b1) = k;
      EXPECT_EQ(b0 ^ b1, 7);
      EXPECT_EQ(masks, (std::set<int>{255 & ~(1 << b0), 255 & ~(1 << b1)}));
      continue;
    }
    int all = 0;
    for (int g = 0; g < groups; ++g)
    {
      const int m = row[2 + g];
      ASSERT_NE(m, 0);
      EXPECT_EQ(all & m, 0) << "groups overlap, code " << code;
      all |= m;
      // connected: flood from the lowest corner reaches all of m
      int reach = m & -m;
      for (int it = 0; it < 8; ++it)
        for (int k = 0; k < 8; ++k)
          if (In(reach, k))
            for (int a = 0; a < 3; ++a)
              if (In(m, k ^ (1 << a)))
                reach |= 1 << (k ^ (1 << a));
      EXPECT_EQ(reach, m) << code;
      // separate: no corner of another group is adjacent
      for (int k = 0; k < 8; ++k)
        if (In(m, k))
          for (int a = 0; a < 3; ++a)
          {
            const int o = k ^ (1 << a);
            EXPECT_TRUE(!In(code, o) || In(m, o)) << code;
          }
    }
    EXPECT_EQ(all, code);
  }
  EXPECT_EQ(T.pt1[6][1], 2);
  EXPECT_EQ(T.pt1[105][1], 4);
  EXPECT_EQ(T.pt1[150][1], 4);
  EXPECT_EQ(std::set<int>({T.pt1[126][2], T.pt1[126][3]}), (std::set<int>{127, 254}));
}

TEST(SurfaceNetTables, Pt2CyclesWalkEveryCrossedEdgeOnceWithOutwardOrientation)
{
  const auto& T = GetSurfaceNetTables();
  std::set<int> groupMasks;
  for (int code = 1; code < 255; ++code)
    for (int g = 0; g < T.pt1[code][1]; ++g)
      groupMasks.insert(T.pt1[code][2 + g]);
  std::map<int, int> lengthHistogram;
  for (int w : groupMasks)
  {
    const int* row = T.pt2[w];
    ASSERT_EQ(row[0], w);
    const int n = row[1];
    ASSERT_GE(n, 3) << w;
    ASSERT_LE(n, 7) << w;
    ++lengthHistogram[n];
    std::set<std::pair<int, int>> crossed; // (corner in w, axis)
    for (int k = 0; k < 8; ++k)
      if (In(w, k))
        for (int a = 0; a < 3; ++a)
          if (!In(w, k ^ (1 << a)))
            crossed.insert({k, a});
    EXPECT_EQ(n, static_cast<int>(crossed.size())) << w;
    std::set<std::pair<int, int>> walked;
    for (int i = 0; i < n; ++i)
    {
      const int d = row[2 + i], k = row[9 + i];
      const int j = (i + 1) % n;
      const int d2 = row[2 + j], k2 = row[9 + j];
      ASSERT_TRUE(In(w, k));
      EXPECT_EQ(((k >> Axis(d)) & 1) == d % 2, true) << "corner not on face, mask " << w;
      ASSERT_NE(Axis(d), Axis(d2)) << w;
      // the edge shared by d and d2 through corner k2, along the third axis
      const int edgeAxis = 3 - Axis(d) - Axis(d2);
      EXPECT_EQ(((k2 >> Axis(d2)) & 1), d2 % 2) << w;
      EXPECT_EQ(((k2 >> Axis(d)) & 1), d % 2) << w;
      EXPECT_TRUE(crossed.count({k2, edgeAxis})) << w;
      walked.insert({k2, edgeAxis});
      // n(d) x n(d2) points from the group corner along the edge to the outside corner
      int nd[3] = {0, 0, 0}, nd2[3] = {0, 0, 0};
      nd[Axis(d)] = d % 2 ? 1 : -1;
      nd2[Axis(d2)] = d2 % 2 ? 1 : -1;
      const int c[3] = {nd[1] * nd2[2] - nd[2] * nd2[1], nd[2] * nd2[0] - nd[0] * nd2[2], nd[0] * nd2[1] - nd[1] * nd2[0]};
      const int expected = ((k2 >> edgeAxis) & 1) ? -1 : 1;
      EXPECT_EQ(c[edgeAxis], expected) << "orientation, mask " << w << " entry " << i;
    }
    EXPECT_EQ(walked, crossed) << w;
  }
  // Group masks: all connected non-empty corner sets of the cube plus the split codes' masks.
  EXPECT_GE(lengthHistogram[3], 8);
  EXPECT_TRUE(CycleMatches(1, {2, 4, 0}, {0, 0, 0}));
  EXPECT_TRUE(CycleMatches(3, {2, 1, 4, 0}, {0, 1, 1, 0}));
  EXPECT_TRUE(CycleMatches(17, {5, 2, 4, 0}, {4, 4, 0, 0}));
  EXPECT_TRUE(CycleMatches(128, {5, 3, 1}, {7, 7, 7}));
  EXPECT_EQ(T.pt2[0][1], 0);
  EXPECT_EQ(T.pt2[255][1], 0);
}

// ---------------------------------------------------------------------------------------------
// Nets of shapes
// ---------------------------------------------------------------------------------------------

using Painter = std::function<bool(int, int, int)>;

TVoxelVolume MakeVolume(int nx, int ny, int nz, const Painter& inside)
{
  TVoxelVolume v(nx, ny, nz);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x)
        if (inside(x, y, z))
          v(x, y, z) = 255;
  return v;
}

struct NetCheck
{
  int V = 0;
  int F = 0;
  bool manifold = true;   // every undirected edge in exactly two quads, once each way
  std::string firstProblem;
};

NetCheck CheckNet(const TSurfaceNet& net)
{
  NetCheck r;
  IteratorSurfaceNet it;
  FillIteratorSurfaceNet(net, it);
  r.V = it.nverts;
  r.F = it.nfaces;
  EXPECT_EQ(r.F, net.QuadCount());
  EXPECT_EQ(static_cast<int>(it.vertices.size()), r.V);
  std::map<std::pair<int, int>, int> directed;
  for (int q = 0; q < r.F; ++q)
    for (int c = 0; c < 4; ++c)
      ++directed[{it.face(q)[c], it.face(q)[(c + 1) % 4]}];
  for (const auto& e : directed)
  {
    const auto back = directed.find({e.first.second, e.first.first});
    if (e.second != 1 || back == directed.end() || back->second != 1)
    {
      r.manifold = false;
      r.firstProblem = std::to_string(e.first.first) + "-" + std::to_string(e.first.second);
      break;
    }
  }
  for (int i = 0; i < r.V; ++i)
  {
    const TVertex v = net.GetVertex(i);
    EXPECT_EQ(v.count % 2, 0);
    EXPECT_GE(v.count, 6);
    EXPECT_LE(v.count, 14);
    for (int k = 0; k < v.count; ++k)
    {
      EXPECT_GE(v.neighb[k], 0) << "vertex " << i;
      EXPECT_LT(v.neighb[k], r.V);
      if (v.neighb[k] < 0 || v.neighb[k] >= r.V)
        continue;
      const TVertex n = net.GetVertex(v.neighb[k]);
      const int moved = (n.x != v.x) + (n.y != v.y) + (n.z != v.z);
      const int dist = std::abs(n.x - v.x) + std::abs(n.y - v.y) + std::abs(n.z - v.z);
      EXPECT_EQ(moved, k % 2 ? 2 : 1) << "vertex " << i << " slot " << k;
      EXPECT_EQ(dist, moved);
    }
  }
  return r;
}

struct ShapeCase
{
  const char* name;
  int n[3];
  Painter inside;
  int V;       // -1: not fixed
  int F;       // -1: not fixed
  int euler;
  bool manifold;
};

TEST(SurfaceNet, InvariantsOnATableOfShapes)
{
  const auto ellipsoid = [](int x, int y, int z) {
    const double dx = (x - 12) / 8.0, dy = (y - 12) / 6.0, dz = (z - 12) / 5.0;
    return dx * dx + dy * dy + dz * dz <= 1.0;
  };
  const auto torus = [](int x, int y, int z) {
    const double r = std::sqrt((x - 10.0) * (x - 10.0) + (y - 10.0) * (y - 10.0));
    return (r - 5.0) * (r - 5.0) + (z - 6.0) * (z - 6.0) <= 4.0;
  };
  const ShapeCase cases[] = {
    {"single voxel", {5, 5, 5}, [](int x, int y, int z) { return x == 2 && y == 2 && z == 2; }, 8, 6, 2, true},
    {"2x2x2 block", {6, 6, 6}, [](int x, int y, int z) { return x >= 2 && x <= 3 && y >= 2 && y <= 3 && z >= 2 && z <= 3; }, 26, 24, 2, true},
    {"two separate voxels", {8, 5, 5}, [](int x, int y, int z) { return (x == 2 || x == 5) && y == 2 && z == 2; }, 16, 12, 4, true},
    {"bar 3x1x1", {7, 5, 5}, [](int x, int y, int z) { return x >= 2 && x <= 4 && y == 2 && z == 2; }, -1, -1, 2, true},
    {"torus", {21, 21, 13}, torus, -1, -1, 0, true},
    {"ellipsoid 8,6,5 in 24^3", {24, 24, 24}, ellipsoid, -1, -1, 2, true},
    {"hollow shell", {14, 14, 14}, [](int x, int y, int z) {
       const int m = std::max({std::abs(x - 7), std::abs(y - 7), std::abs(z - 7)});
       return m <= 4 && m >= 3; }, -1, -1, 4, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    TVoxelVolume vol = MakeVolume(c.n[0], c.n[1], c.n[2], c.inside);
    // first object voxel in scan order (z, then y, then x)
    TPoint3D first{-1, -1, -1};
    for (int z = 0; z < c.n[2] && first.x < 0; ++z)
      for (int y = 0; y < c.n[1] && first.x < 0; ++y)
        for (int x = 0; x < c.n[0] && first.x < 0; ++x)
          if (vol(x, y, z))
            first = TPoint3D{x, y, z};
    TSurfaceNet net(vol, 127);
    const NetCheck r = CheckNet(net);
    if (c.V >= 0)
    {
      EXPECT_EQ(r.V, c.V);
    }
    if (c.F >= 0)
    {
      EXPECT_EQ(r.F, c.F);
    }
    EXPECT_EQ(r.V - r.F, c.euler);
    EXPECT_EQ(r.manifold, c.manifold) << r.firstProblem;
    // vertex 0 sits in the cell whose corner 7 is the first object voxel: position = that voxel
    const TVertex v0 = net.GetVertex(0);
    EXPECT_EQ((TPoint3D{v0.x, v0.y, v0.z}), first);
    EXPECT_EQ(net.FindVertex(first), 0);
    // vertex 1 is the +x face neighbour of vertex 0
    const TVertex v1 = net.GetVertex(1);
    EXPECT_EQ((TPoint3D{v1.x, v1.y, v1.z}), (TPoint3D{first.x + 1, first.y, first.z}));
    bool v1IsFaceNeighbour = false;
    for (int k = 0; k < v0.count; k += 2)
      v1IsFaceNeighbour |= v0.neighb[k] == 1;
    EXPECT_TRUE(v1IsFaceNeighbour);
  }
}

TEST(SurfaceNet, SingleVoxelHasThreeFaceAndThreeDiagonalNeighboursPerVertex)
{
  TVoxelVolume vol = MakeVolume(5, 5, 5, [](int x, int y, int z) { return x == 2 && y == 2 && z == 2; });
  TSurfaceNet net(vol, 127);
  ASSERT_EQ(net.size(), 8);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(net.GetVertex(i).count, 6);
  // the two poles are opposite corners of the voxel
  const TVertex n = net.GetVertex(0), s = net.GetVertex(7);
  EXPECT_EQ((TPoint3D{n.x, n.y, n.z}), (TPoint3D{2, 2, 2}));
  EXPECT_EQ((TPoint3D{s.x, s.y, s.z}), (TPoint3D{3, 3, 3}));
}

TEST(SurfaceNet, BorderVoxelsAndEmptyVolumesGiveNoVertices)
{
  TVoxelVolume empty(6, 6, 6);
  EXPECT_EQ(TSurfaceNet(empty, 127).size(), 0);
  // every object voxel in the outermost layer: nothing left
  TVoxelVolume border = MakeVolume(6, 6, 6, [](int x, int, int) { return x == 0 || x == 5; });
  EXPECT_EQ(TSurfaceNet(border, 127).size(), 0);
  // a voxel inside plus border voxels: only the inner voxel counts
  TVoxelVolume mixed = MakeVolume(6, 6, 6, [](int x, int y, int z) { return z == 0 || (x == 2 && y == 2 && z == 2); });
  EXPECT_EQ(TSurfaceNet(mixed, 127).size(), 8);
  // values at or below the threshold are background
  TVoxelVolume low = MakeVolume(5, 5, 5, [](int x, int y, int z) { return x == 2 && y == 2 && z == 2; });
  low(2, 2, 2) = 127;
  EXPECT_EQ(TSurfaceNet(low, 127).size(), 0);
  // tiny volumes have no cells
  TVoxelVolume flat(1, 5, 5);
  EXPECT_EQ(TSurfaceNet(flat, 127).size(), 0);
}

TEST(SurfaceNet, EdgeAndCornerContactsAreSeparateGroups)
{
  // two voxels touching along an edge: in the cell holding both, two vertices at one position
  TVoxelVolume edge = MakeVolume(6, 6, 5, [](int x, int y, int z) { return z == 2 && ((x == 2 && y == 2) || (x == 3 && y == 3)); });
  TSurfaceNet net(edge, 127);
  EXPECT_EQ(net.size(), 16 - 2 + 2); // 8 + 8 cells, 2 shared cells keep two vertices each
  EXPECT_EQ(net.size() - net.QuadCount(), 4);

  // object ring around a body diagonal (configuration 126 in one cell): two vertices in one cell
  TVoxelVolume ring = MakeVolume(6, 6, 6, [](int x, int y, int z) {
    if (x < 2 || x > 3 || y < 2 || y > 3 || z < 2 || z > 3)
      return false;
    return !((x == 2 && y == 2 && z == 2) || (x == 3 && y == 3 && z == 3));
  });
  TSurfaceNet rnet(ring, 127);
  int atCentre = 0;
  for (int i = 0; i < rnet.size(); ++i)
  {
    const TVertex v = rnet.GetVertex(i);
    atCentre += (v.x == 3 && v.y == 3 && v.z == 3);
  }
  EXPECT_EQ(atCentre, 2);
  // the notches at the two opposite corners touch only at the centre point, which the two
  // vertices keep apart: the net stays a closed sphere-like surface
  const NetCheck r = CheckNet(rnet);
  EXPECT_TRUE(r.manifold) << r.firstProblem;
  EXPECT_EQ(r.V, 26);
  EXPECT_EQ(r.F, 24);
}

TEST(SurfaceNet, IteratorNetQuadsComeFromTheSmallestVertexAndAreOutwardOriented)
{
  TVoxelVolume vol = MakeVolume(5, 5, 5, [](int x, int y, int z) { return x == 2 && y == 2 && z == 2; });
  IteratorSurfaceNet it = MakeIteratorSurfaceNet(vol);
  EXPECT_EQ(vol(2, 2, 2), 255); // the caller's volume is untouched
  ASSERT_EQ(it.nfaces, 6);
  double volume = 0;
  for (int q = 0; q < it.nfaces; ++q)
  {
    const int* f = it.face(q);
    EXPECT_LT(f[0], std::min({f[1], f[2], f[3]}));
    // signed volume of the two triangles (v0 v1 v2), (v2 v3 v0) against the origin
    auto p = [&](int i) { const auto& v = it.vertices[f[i]]; return std::array<double, 3>{double(v.x), double(v.y), double(v.z)}; };
    auto tet = [](const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c) {
      return (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6.0;
    };
    volume += tet(p(0), p(1), p(2)) + tet(p(2), p(3), p(0));
  }
  EXPECT_NEAR(volume, 1.0, 1e-12); // the vertex cube has edge 1 and faces outwards
}

// ---------------------------------------------------------------------------------------------
// Containers and the text form
// ---------------------------------------------------------------------------------------------

TEST(SurfaceNet, TextFormRoundTripsAndMalformedTextIsRefused)
{
  TVoxelVolume vol = MakeVolume(6, 5, 5, [](int x, int y, int z) { return (x == 2 || x == 3) && y == 2 && z == 2; });
  TSurfaceNet net(vol, 127);
  std::ostringstream os;
  net.Print(os);
  EXPECT_EQ(os.str().substr(0, 4), "{\n{{");
  TSurfaceNet back;
  std::istringstream is(os.str());
  ASSERT_TRUE(back.Read(is));
  ASSERT_EQ(back.size(), net.size());
  for (int i = 0; i < net.size(); ++i)
    EXPECT_EQ(back.GetVertex(i), net.GetVertex(i));
  EXPECT_EQ(back.GetVertices().Find(net.GetVertex(3)), 3);

  const char* bad[] = {"", "{", "{\n{{1, 2}, {0}}\n}", "{\n{{1, 2, 3}, {5}}\n}", "{\n{{1, 2, 3}, {0}}\n} x",
                       "{\n{{1, 2, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}\n}", "{\n{{1, 2, 99999999999}, {0}}\n}"};
  for (const char* text : bad)
  {
    std::istringstream bs(text);
    TSurfaceNet n;
    EXPECT_FALSE(n.Read(bs)) << text;
    EXPECT_EQ(n.size(), 0);
  }
}

TEST(SurfaceNet, VertexListAndVolumeOperations)
{
  TVertexList list;
  TVertex a, b, c;
  a.x = 1;
  b.x = 2;
  c.x = 3;
  list.Append(b);
  list.InsertFront(a);
  list.Append(c);
  EXPECT_EQ(list.Length(), 3);
  EXPECT_EQ(list.First()->vertex, a);
  EXPECT_TRUE(list.Contains(c));
  list.Remove(list.Search(b));
  EXPECT_FALSE(list.Contains(b));
  list.InsertAfter(list.Search(c), b); // after the last: becomes the new last
  EXPECT_EQ(list.Pop(), a);
  EXPECT_EQ(list.Pop(), c);
  EXPECT_EQ(list.Pop(), b);
  EXPECT_TRUE(list.Empty());
  EXPECT_THROW(list.Pop(), std::out_of_range);

  TVoxelVolume v(3, 2, 2);
  v(2, 1, 1) = 200;
  v(0, 0, 0) = 100;
  TVoxelVolume sum = v + v;
  EXPECT_EQ(sum(2, 1, 1), 255);
  EXPECT_EQ((v - sum)(0, 0, 0), 0);
  EXPECT_EQ((v * 0.5)(0, 0, 0), 50);
  EXPECT_THROW(v + TVoxelVolume(2, 2, 2), std::invalid_argument);
  v.Resize(4, 2, 1);
  EXPECT_EQ(v.GetVoxelCount(), 8);
  EXPECT_EQ(v(0, 0, 0), 100);
  EXPECT_EQ(v(3, 1, 0), 0);
}

} // namespace
