/*
 * Turns a voxel volume into a net of surface vertices linked to their neighbours, and hands it to
 * the optimiser as vertices and quads. vol2net clears the border, binarises the volume in place
 * and visits each 2x2x2 cell; a cell mixing object and background gets one vertex per group of
 * object corners, looked up in tables built on first use. A neighbour list runs around its vertex,
 * with cells across a face in even slots and cells across an edge in odd slots. Quads are derived
 * from these lists, each taken at its lowest-numbered vertex.
 */
#include "SurfaceNet.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <istream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>

// =============================================================================================
// TVoxelVolume
// =============================================================================================

TVoxelVolume::TVoxelVolume() : m_Dims{0, 0, 0} {}

// Negative sizes count as 0. When data is given it must hold nx·ny·nz bytes, which are copied;
// null gives a volume of zeros.
TVoxelVolume::TVoxelVolume(int nx, int ny, int nz, const unsigned char* data)
  : m_Dims{std::max(nx, 0), std::max(ny, 0), std::max(nz, 0)}
{
  const size_t n = static_cast<size_t>(m_Dims[0]) * m_Dims[1] * m_Dims[2];
  if (data)
    m_Data.assign(data, data + n);
  else
    m_Data.assign(n, 0);
}

TVoxelVolume::TVoxelVolume(const int dims[3], const unsigned char* data)
  : TVoxelVolume(dims[0], dims[1], dims[2], data)
{
}

void TVoxelVolume::Fill(unsigned char value) { std::fill(m_Data.begin(), m_Data.end(), value); }

void TVoxelVolume::Copy(const TVoxelVolume& other)
{
  if (this != &other)
    *this = other;
}

namespace
{
unsigned char Saturate(long v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Applies op voxel by voxel and clamps the result to 0..255. Operands are widened to long first,
// so 200 + 100 gives 255 and 50 - 80 gives 0 instead of wrapping around. Volumes of different size
// throw.
template <typename Op>
TVoxelVolume Combine(const TVoxelVolume& a, const TVoxelVolume& b, Op op)
{
  if (a.GetNx() != b.GetNx() || a.GetNy() != b.GetNy() || a.GetNz() != b.GetNz())
    throw std::invalid_argument("TVoxelVolume: dimensions differ");
  TVoxelVolume r(a.GetNx(), a.GetNy(), a.GetNz());
  const long n = a.GetVoxelCount();
  for (long i = 0; i < n; ++i)
    r.GetData()[i] = Saturate(op(static_cast<long>(a.GetData()[i]), static_cast<long>(b.GetData()[i])));
  return r;
}
} // namespace

TVoxelVolume TVoxelVolume::operator+(const TVoxelVolume& o) const
{
  return Combine(*this, o, [](long a, long b) { return a + b; });
}
TVoxelVolume TVoxelVolume::operator-(const TVoxelVolume& o) const
{
  return Combine(*this, o, [](long a, long b) { return a - b; });
}
TVoxelVolume TVoxelVolume::operator*(const TVoxelVolume& o) const
{
  return Combine(*this, o, [](long a, long b) { return a * b; });
}
TVoxelVolume TVoxelVolume::operator*(double factor) const
{
  TVoxelVolume r(*this);
  for (auto& v : r.m_Data)
  {
    // Halves round away from zero: 5 · 0.5 = 2.5 becomes 3.
    const double p = std::round(v * factor);
    v = p < 0 ? 0 : (p > 255 ? 255 : static_cast<unsigned char>(p));
  }
  return r;
}

void TVoxelVolume::Resize(int nx, int ny, int nz)
{
  // The constructor fills the new volume with 0, so voxels outside the common low corner stay
  // background. The old data must remain until the copy is done, hence the second volume.
  TVoxelVolume r(nx, ny, nz);
  const int cx = std::min(r.m_Dims[0], m_Dims[0]);
  const int cy = std::min(r.m_Dims[1], m_Dims[1]);
  const int cz = std::min(r.m_Dims[2], m_Dims[2]);
  for (int z = 0; z < cz; ++z)
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x)
        r(x, y, z) = (*this)(x, y, z);
  *this = std::move(r);
}

void TVoxelVolume::SetBoundary(unsigned char value)
{
  const int nx = m_Dims[0], ny = m_Dims[1], nz = m_Dims[2];
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
    {
      // A row on an outer y or z face is border along its whole length; an inner row touches the
      // border just at its two ends, which are the same voxel when nx is 1.
      const bool wholeRow = (z == 0 || z == nz - 1 || y == 0 || y == ny - 1);
      if (wholeRow)
      {
        for (int x = 0; x < nx; ++x)
          (*this)(x, y, z) = value;
      }
      else if (nx > 0)
      {
        (*this)(0, y, z) = value;
        (*this)(nx - 1, y, z) = value;
      }
    }
}

// The comparison is strict: with threshold 127, a voxel of 127 becomes 0 and one of 128 becomes
// 255.
void TVoxelVolume::Binarize(int threshold)
{
  for (auto& v : m_Data)
    v = (static_cast<int>(v) > threshold) ? 255 : 0;
}

// =============================================================================================
// TVertex, TVertexList, TVertexArray
// =============================================================================================

bool TVertex::operator==(const TVertex& o) const
{
  if (x != o.x || y != o.y || z != o.z || count != o.count)
    return false;
  // Slots beyond count are ignored, and the clamp keeps the comparison inside the array whatever
  // count holds.
  const int n = std::min(std::max(count, 0), static_cast<int>(MaxNeighbours));
  return std::equal(neighb, neighb + n, o.neighb);
}

TVertexList::~TVertexList()
{
  while (!Empty())
    Pop();
}

void TVertexList::Append(const TVertex& v)
{
  InsertFront(v);
  m_Last = m_Last->next; // the new first item becomes the last
}

// The list is a ring: m_Last points to the last item and its next is the first, so both ends are
// reached without walking. A single item points to itself.
void TVertexList::InsertFront(const TVertex& v)
{
  auto* item = new TVertexItem{v, nullptr};
  if (!m_Last)
  {
    item->next = item;
    m_Last = item;
  }
  else
  {
    item->next = m_Last->next;
    m_Last->next = item;
  }
  ++m_Length;
}

void TVertexList::InsertAfter(TVertexItem* item, const TVertex& v)
{
  if (!item)
  {
    InsertFront(v);
    return;
  }
  auto* n = new TVertexItem{v, item->next};
  item->next = n;
  if (item == m_Last)
    m_Last = n;
  ++m_Length;
}

// Finds the predecessor by walking the ring from the last item. The first item is found at once,
// which makes Pop cheap; others cost a walk. Null or an item of another list changes nothing.
void TVertexList::Remove(TVertexItem* item)
{
  if (!item || !m_Last)
    return;
  TVertexItem* prev = m_Last;
  while (prev->next != item)
  {
    prev = prev->next;
    if (prev == m_Last)
      return; // not in this list
  }
  if (item == prev) // the only item
    m_Last = nullptr;
  else
  {
    prev->next = item->next;
    if (item == m_Last)
      m_Last = prev;
  }
  delete item;
  --m_Length;
}

TVertex TVertexList::Pop()
{
  if (!m_Last)
    throw std::out_of_range("TVertexList::Pop on an empty list");
  TVertexItem* first = m_Last->next;
  TVertex v = first->vertex;
  Remove(first);
  return v;
}

TVertexItem* TVertexList::Search(const TVertex& v) const
{
  for (TVertexItem* it = First(); it; it = Next(it))
    if (it->vertex == v)
      return it;
  return nullptr;
}

int TVertexArray::Find(const TVertex& v) const
{
  for (int i = 0; i < Size(); ++i)
    if (m_Vertices[i] == v)
      return i;
  return -1;
}

void TVertexArray::Print(std::ostream& os) const
{
  for (int i = 0; i < Size(); ++i)
  {
    const TVertex& v = m_Vertices[i];
    os << "{{" << v.x << ", " << v.y << ", " << v.z << "}, {";
    for (int k = 0; k < v.count; ++k)
      os << (k ? ", " : "") << v.neighb[k];
    os << "}}";
    if (i + 1 < Size())
      os << ",\n";
  }
}

// =============================================================================================
// Lookup tables
// =============================================================================================

namespace
{
// Faces are numbered 2·axis + side, so 3 is the +y face. Corners of a cell are numbered by bits, x
// in bit 0, y in bit 1 and z in bit 2: corner 5 has x = 1, y = 0, z = 1 and lies on faces 1, 2 and
// 5.
int FaceAxis(int d) { return d / 2; }
int FaceSide(int d) { return d % 2; }
bool OnFace(int k, int d) { return ((k >> FaceAxis(d)) & 1) == FaceSide(d); }
bool In(int mask, int k) { return (mask >> k) & 1; }

// The face of axis a (a != edge axis) that holds corner k.
int FaceOf(int k, int a) { return 2 * a + ((k >> a) & 1); }

// A cell edge: its corner inside the group and its axis.
struct Edge
{
  // Storing the end inside the group gives each crossed edge a single form, which is what makes
  // the equality test below sufficient.
  int k;
  int axis;
  bool operator==(const Edge& o) const { return k == o.k && axis == o.axis; }
};

// The two faces of an edge.
void EdgeFaces(const Edge& e, int f[2])
{
  int n = 0;
  for (int a = 0; a < 3; ++a)
    if (a != e.axis)
      f[n++] = FaceOf(e.k, a);
}

// Crossed edges of mask w lying in face d (corner in w first).
int FaceCrossedEdges(int w, int d, Edge out[4])
{
  // Four slots are enough, since a face has four edges and each crossed one is seen from its group
  // end alone. All four are crossed when the group holds two diagonal corners of the face.
  int n = 0;
  for (int k = 0; k < 8; ++k)
  {
    if (!OnFace(k, d) || !In(w, k))
      continue;
    for (int a = 0; a < 3; ++a)
    {
      if (a == FaceAxis(d))
        continue;
      const int o = k ^ (1 << a);
      if (!In(w, o))
        out[n++] = Edge{k, a};
    }
  }
  return n;
}

void Cross(const int a[3], const int b[3], int r[3])
{
  r[0] = a[1] * b[2] - a[2] * b[1];
  r[1] = a[2] * b[0] - a[0] * b[2];
  r[2] = a[0] * b[1] - a[1] * b[0];
}

void Normal(int d, int n[3])
{
  n[0] = n[1] = n[2] = 0;
  n[FaceAxis(d)] = FaceSide(d) ? 1 : -1;
}

// Fills row w of pt2: the oriented cycle of faces around the group's surface piece.
void BuildCycle(int w, int row[16])
{
  // Row layout: mask, cycle length n, faces from entry 2, and from entry 9 the group corner at
  // which each face was entered. A length of 0 remains for a mask without a single closed cycle.
  std::fill(row, row + 16, 0);
  row[0] = w;
  std::vector<Edge> crossed;
  for (int k = 0; k < 8; ++k)
    if (In(w, k))
      for (int a = 0; a < 3; ++a)
        if (!In(w, k ^ (1 << a)))
          crossed.push_back(Edge{k, a});
  if (crossed.empty())
    return;

  // Entry 0 enters face f through the first crossed edge; the previous face g is the edge's
  // other face, chosen so that n(g) x n(f) points from the edge's group corner outwards.
  const Edge e0 = crossed.front();
  int ef[2];
  EdgeFaces(e0, ef);
  int dir[3] = {0, 0, 0};
  dir[e0.axis] = ((e0.k >> e0.axis) & 1) ? -1 : 1;
  int ng[3], nf[3], c[3];
  Normal(ef[0], ng);
  Normal(ef[1], nf);
  Cross(ng, nf, c);
  int face = (c[0] == dir[0] && c[1] == dir[1] && c[2] == dir[2]) ? ef[1] : ef[0];

  std::vector<int> faces, corners;
  Edge entered = e0;
  const int limit = static_cast<int>(crossed.size());
  // Each step leaves the current face by its other crossed edge and enters the face on that edge's
  // far side, until the first edge comes round again. For mask 1 (corner 0 alone) this gives faces
  // 4, 0, 2, all entered at corner 0. The limit bounds the walk by the number of crossed edges.
  for (int step = 0; step <= limit; ++step)
  {
    faces.push_back(face);
    corners.push_back(entered.k);
    Edge fe[4];
    const int m = FaceCrossedEdges(w, face, fe);
    Edge next = entered;
    bool found = false;
    for (int i = 0; i < m && !found; ++i)
    {
      if (fe[i] == entered)
        continue;
      if (m == 4 && fe[i].k != entered.k)
        continue; // diagonal face: stay at the group corner we came through
      next = fe[i];
      found = true;
    }
    if (!found)
      return;
    int nfaces[2];
    EdgeFaces(next, nfaces);
    face = (nfaces[0] == face) ? nfaces[1] : nfaces[0];
    entered = next;
    if (entered == e0)
      break;
  }
  const int n = static_cast<int>(faces.size());
  // A mask of corners 0 and 7 has six crossed edges but its walk closes after three, so it is
  // rejected here.
  if (n != limit || n > 7 || !(entered == e0))
    return; // the crossed edges form more than one cycle: not a group mask
  row[1] = n;
  for (int i = 0; i < n; ++i)
  {
    row[2 + i] = faces[i];
    row[9 + i] = corners[i];
  }
}

SurfaceNetTables BuildTables()
{
  SurfaceNetTables t{};
  // tr_direct names the same lattice point as seen from the cell across face d, by flipping the
  // corner's bit on that axis: corner 0 on the -x face is corner 1 of the cell at x-1. Corners off
  // the face give -1.
  for (int d = 0; d < 6; ++d)
    for (int k = 0; k < 8; ++k)
      t.tr_direct[d][k] = OnFace(k, d) ? (FaceSide(d) == 0 ? (k | (1 << FaceAxis(d))) : (k & ~(1 << FaceAxis(d)))) : -1;

  for (int code = 0; code < 256; ++code)
  {
    int* row = t.pt1[code];
    // Row layout: code, number of groups, then up to four group masks. Four occur when the object
    // corners form a checkerboard, as in code 105 (corners 0, 3, 5, 6).
    std::fill(row, row + 6, 0);
    row[0] = code;
    const int background = 255 & ~code;
    // Background of exactly two opposite corners: two pieces, one around each background corner.
    if (background != 0 && background != 255)
    {
      int b0 = -1, b1 = -1, nb = 0;
      for (int k = 0; k < 8; ++k)
        if (In(background, k))
        {
          (nb == 0 ? b0 : b1) = k;
          ++nb;
        }
      // These masks describe the surface around one background corner and may contain the other
      // one, so they are not subsets of the code. Code 126 (background 0 and 7) gives masks 127
      // and 254; GroupCorners turns them back into object corners.
      if (nb == 2 && (b0 ^ b1) == 7)
      {
        row[1] = 2;
        row[2] = 255 & ~(1 << b1); // the piece around b1 (ascending masks)
        row[3] = 255 & ~(1 << b0);
        if (row[2] > row[3])
          std::swap(row[2], row[3]);
        continue;
      }
    }
    if (code == 0 || code == 255)
    {
      row[1] = 1;
      continue;
    }
    int seen = 0, groups = 0;
    // Flood fill along cell edges: corners that touch just diagonally fall into separate groups,
    // so code 9 (corners 0 and 3) gives masks 1 and 8. A corner is marked when pushed and thus
    // enters the stack once, which is why eight places suffice.
    for (int k = 0; k < 8; ++k)
    {
      if (!In(code, k) || In(seen, k))
        continue;
      int mask = 1 << k, stack[8], top = 0;
      stack[top++] = k;
      while (top)
      {
        const int c = stack[--top];
        for (int a = 0; a < 3; ++a)
        {
          const int o = c ^ (1 << a);
          if (In(code, o) && !In(mask, o))
          {
            mask |= 1 << o;
            stack[top++] = o;
          }
        }
      }
      seen |= mask;
      row[2 + groups++] = mask;
    }
    row[1] = groups;
  }

  for (int w = 0; w < 256; ++w)
    BuildCycle(w, t.pt2[w]);
  return t;
}
} // namespace

const SurfaceNetTables& GetSurfaceNetTables()
{
  static const SurfaceNetTables tables = BuildTables();
  return tables;
}

// =============================================================================================
// Extraction
// =============================================================================================

int TNetExtractor::encode(int x, int y, int z) const
{
  // Bit k is set for any nonzero voxel at corner k. The cell reads one voxel beyond its index on
  // each axis, so indices must stay below the size minus 1.
  const TVoxelVolume& v = m_Volume;
  int code = 0;
  for (int k = 0; k < 8; ++k)
    if (v(x + (k & 1), y + ((k >> 1) & 1), z + ((k >> 2) & 1)))
      code |= 1 << k;
  return code;
}

namespace
{
bool IsSplitCode(int code) { return code == 126 || code == 189 || code == 219 || code == 231; }

// Object corners that belong to group mask m of a cell with configuration code.
int GroupCorners(int code, int m)
{
  if (!IsSplitCode(code))
    return m;
  // The three corners next to the group's background corner belong to it. For code 126, mask 127
  // gives corners 3, 5, 6 and mask 254 gives 1, 2, 4, so that each object corner has exactly one
  // owner.
  const int b = __builtin_ctz(255 & ~m); // the group's background corner
  int corners = 0;
  for (int a = 0; a < 3; ++a)
    corners |= 1 << (b ^ (1 << a));
  return corners & code;
}
} // namespace

// Returns a new list that the caller must delete. A volume with fewer than two voxels along some
// axis has no cells and gives an empty list.
TVertexList* TNetExtractor::extractnet()
{
  const SurfaceNetTables& T = GetSurfaceNetTables();
  auto* list = new TVertexList;
  const int cx = m_Volume.GetNx() - 1, cy = m_Volume.GetNy() - 1, cz = m_Volume.GetNz() - 1;
  if (cx < 1 || cy < 1 || cz < 1)
    return list;
  const size_t layerCells = static_cast<size_t>(cx) * cy;

  // Vertex numbers of three cell layers (previous, current, next), used in rotation, and the
  // configuration codes of the current and the next layer.
  std::vector<numentry> owners(3 * layerCells);
  std::vector<unsigned char> codes(2 * layerCells);
  auto ownerAt = [&](int x, int y, int z) -> numentry& { return owners[(z % 3) * layerCells + static_cast<size_t>(y) * cx + x]; };
  // Owner of corner k of a neighbouring cell; -1 outside the volume (only reachable when the
  // object touches the border, which vol2net clears beforehand).
  auto neighbourOwner = [&](int x, int y, int z, int k) -> int {
    if (x < 0 || y < 0 || z < 0 || x >= cx || y >= cy || z >= cz || k < 0)
      return -1;
    return ownerAt(x, y, z).owner[k];
  };
  auto codeAt = [&](int x, int y, int z) -> unsigned char& { return codes[(z % 2) * layerCells + static_cast<size_t>(y) * cx + x]; };

  int nextNumber = 0;
  // Numbers the vertices of a layer in the order y, x, group. The main loop below visits cells and
  // groups in the same order and skips the same codes, so a vertex's number equals its place in
  // the list. Changing one order without the other would break every neighbour link.
  auto numberLayer = [&](int z) {
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x)
      {
        const int code = encode(x, y, z);
        codeAt(x, y, z) = static_cast<unsigned char>(code);
        numentry& e = ownerAt(x, y, z);
        // The layer's storage is reused from three layers earlier, so old owners must be wiped
        // even in cells without surface.
        std::fill(e.owner, e.owner + 8, -1);
        if (code == 0 || code == 255)
          continue;
        const int* row = T.pt1[code];
        for (int g = 0; g < row[1]; ++g)
        {
          const int corners = GroupCorners(code, row[2 + g]);
          const int number = nextNumber++;
          for (int k = 0; k < 8; ++k)
            if (In(corners, k))
              e.owner[k] = number;
        }
      }
  };

  static const int step[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  numberLayer(0);
  for (int z = 0; z < cz; ++z)
  {
    // Neighbours lie at most one layer away, so the layer above must be numbered before this one
    // is linked. It overwrites layer z-2, which is no longer needed.
    if (z + 1 < cz)
      numberLayer(z + 1);
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x)
      {
        const int code = codeAt(x, y, z);
        if (code == 0 || code == 255)
          continue;
        const int* row = T.pt1[code];
        for (int g = 0; g < row[1]; ++g)
        {
          const int* cyc = T.pt2[row[2 + g]];
          const int n = cyc[1];
          TVertex v;
          // The position is the cell index plus 1 on each axis, so the first cell puts its vertex
          // at (1, 1, 1). Two groups of one cell share a position.
          v.x = x + 1;
          v.y = y + 1;
          v.z = z + 1;
          v.count = 2 * n;
          for (int i = 0; i < n; ++i)
          {
            const int d = cyc[2 + i], k = cyc[9 + i];
            const int j = (i + 1) % n;
            const int d2 = cyc[2 + j], k2 = cyc[9 + j];
            const int fx = x + step[d][0], fy = y + step[d][1], fz = z + step[d][2];
            // The even slot is the owner of the group's corner in the cell across face d. The odd
            // slot is the cell across both d and the next face d2, where that lattice point has
            // its bits flipped on both axes. For mask 1 with d = 4 and d2 = 0, these are corner 4
            // of the cell at z-1 and corner 5 of the cell at x-1, z-1.
            v.neighb[2 * i] = neighbourOwner(fx, fy, fz, T.tr_direct[d][k]);
            const int gx = fx + step[d2][0], gy = fy + step[d2][1], gz = fz + step[d2][2];
            const int corner = k2 ^ (1 << FaceAxis(d)) ^ (1 << FaceAxis(d2));
            v.neighb[2 * i + 1] = neighbourOwner(gx, gy, gz, corner);
          }
          list->Append(v);
        }
      }
  }
  return list;
}

// =============================================================================================
// TSurfaceNet
// =============================================================================================

TSurfaceNet::TSurfaceNet(TVoxelVolume& volume, int threshold) { vol2net(volume, threshold); }

// Changes the caller's volume. The border is cleared so that the object cannot reach the edge of
// the volume, where neighbours would be -1; the zeros survive Binarize as long as the threshold is
// not negative.
void TSurfaceNet::vol2net(TVoxelVolume& volume, int threshold)
{
  m_Threshold = threshold;
  volume.SetBoundary(0);
  volume.Binarize(threshold);
  TNetExtractor extractor(volume);
  TVertexList* list = extractor.extractnet();
  // The array is sized before the loop because Pop shortens the list. Popping from the front keeps
  // the order, so indices match the numbers stored as neighbours.
  m_Vertices = TVertexArray(list->Length());
  for (int i = 0; !list->Empty(); ++i)
    m_Vertices[i] = list->Pop();
  delete list;
}

// Several vertices can share one position, when a cell holds more than one group; the
// lowest-numbered one is returned.
int TSurfaceNet::FindVertex(const TPoint3D& p) const
{
  for (int i = 0; i < size(); ++i)
  {
    const TVertex& v = m_Vertices[i];
    if (v.x == p.x && v.y == p.y && v.z == p.z)
      return i;
  }
  return -1;
}

int TSurfaceNet::QuadCount() const
{
  int quads = 0;
  for (int a = 0; a < size(); ++a)
  {
    const TVertex& v = m_Vertices[a];
    for (int k = 0; k < v.count - 1; k += 2)
    {
      // A quad is the vertex, an even neighbour, the diagonal one after it and the next even
      // neighbour, wrapping at the end: with count 6, k = 4 pairs with slot 0. All four corners
      // see the quad, and the strict test counts it at the lowest. A neighbour of -1 fails the
      // test.
      const int k2 = (k + 2) % v.count;
      if (a < v.neighb[k] && a < v.neighb[k + 1] && a < v.neighb[k2])
        ++quads;
    }
  }
  return quads;
}

// Read accepts this form, as it skips white space between the tokens.
void TSurfaceNet::Print(std::ostream& os) const
{
  os << "{\n";
  m_Vertices.Print(os);
  os << "\n}\n";
}

namespace
{
// Minimal cursor over the text form.
struct TextCursor
{
  std::string s;
  size_t p = 0;
  void SkipSpace()
  {
    while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p])))
      ++p;
  }
  bool Expect(char c)
  {
    SkipSpace();
    if (p < s.size() && s[p] == c)
    {
      ++p;
      return true;
    }
    return false;
  }
  bool Peek(char c)
  {
    SkipSpace();
    return p < s.size() && s[p] == c;
  }
  bool Int(int& v)
  {
    SkipSpace();
    size_t q = p;
    if (q < s.size() && (s[q] == '-' || s[q] == '+'))
      ++q;
    const size_t digits = q;
    while (q < s.size() && std::isdigit(static_cast<unsigned char>(s[q])))
      ++q;
    // At most nine digits are accepted, so stoi cannot overflow an int. On failure v is left
    // unchanged.
    if (q == digits || q - digits > 9)
      return false;
    v = std::stoi(s.substr(p, q - p));
    p = q;
    return true;
  }
};

bool ReadVertex(TextCursor& c, TVertex& v)
{
  v = TVertex();
  if (!c.Expect('{') || !c.Expect('{') || !c.Int(v.x) || !c.Expect(',') || !c.Int(v.y) || !c.Expect(',') ||
      !c.Int(v.z) || !c.Expect('}') || !c.Expect(',') || !c.Expect('{'))
    return false;
  if (!c.Peek('}'))
  {
    do
    {
      // The limit is tested before the number is stored, so an overlong neighbour list is refused
      // without writing past the array.
      if (v.count >= TVertex::MaxNeighbours || !c.Int(v.neighb[v.count]))
        return false;
      ++v.count;
    } while (c.Expect(','));
  }
  return c.Expect('}') && c.Expect('}');
}
} // namespace

// Empties the net first and fills it again when the whole text has parsed, nothing follows the
// closing brace and all neighbour numbers lie in 0..n-1. After a false return the net is therefore
// empty. The text {} is a valid empty net.
bool TSurfaceNet::Read(std::istream& is)
{
  m_Vertices = TVertexArray();
  TextCursor c;
  c.s.assign(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
  std::vector<TVertex> vertices;
  if (!c.Expect('{'))
    return false;
  if (!c.Peek('}'))
  {
    do
    {
      TVertex v;
      if (!ReadVertex(c, v))
        return false;
      vertices.push_back(v);
    } while (c.Expect(','));
  }
  if (!c.Expect('}'))
    return false;
  c.SkipSpace();
  if (c.p != c.s.size())
    return false;
  const int n = static_cast<int>(vertices.size());
  for (const TVertex& v : vertices)
    for (int k = 0; k < v.count; ++k)
      if (v.neighb[k] < 0 || v.neighb[k] >= n)
        return false;
  m_Vertices.Vertices() = std::move(vertices);
  return true;
}

// =============================================================================================
// The optimiser's net
// =============================================================================================

void FillIteratorSurfaceNet(const TSurfaceNet& net, IteratorSurfaceNet& out)
{
  const int n = net.size();
  out.nverts = n;
  out.vertices.resize(n);
  // Needed when out is reused: the vertices are overwritten, but the faces are appended.
  out.faces.clear();
  const TVertexArray& vs = net.GetVertices();
  for (int a = 0; a < n; ++a)
  {
    const TVertex& v = vs[a];
    IteratorSurfaceVertex& iv = out.vertices[a];
    iv.x = v.x;
    iv.y = v.y;
    iv.z = v.z;
    iv.count = v.count;
    std::copy(v.neighb, v.neighb + TVertex::MaxNeighbours, iv.neighb);
    for (int k = 0; k < v.count - 1; k += 2)
    {
      const int k2 = (k + 2) % v.count;
      // Same rule as in QuadCount, so nfaces agrees with it. The four indices are stored in order
      // around the quad, which puts the diagonal neighbour third.
      if (a < v.neighb[k] && a < v.neighb[k + 1] && a < v.neighb[k2])
      {
        out.faces.push_back(a);
        out.faces.push_back(v.neighb[k]);
        out.faces.push_back(v.neighb[k + 1]);
        out.faces.push_back(v.neighb[k2]);
      }
    }
  }
  out.nfaces = static_cast<int>(out.faces.size() / 4);
}

IteratorSurfaceNet MakeIteratorSurfaceNet(const TVoxelVolume& volume, int threshold)
{
  // Building the net clears the border and binarises its volume, so it works on a copy and the
  // caller's volume stays as it was.
  TVoxelVolume copy(volume);
  TSurfaceNet net(copy, threshold);
  IteratorSurfaceNet out;
  FillIteratorSurfaceNet(net, out);
  return out;
}
