#ifndef SPINDREL_SURFACENET_H
#define SPINDREL_SURFACENET_H

// Surface net extraction: a closed quadrilateral net read directly off a binary voxel volume.
//
// A vertex of the net stands for one connected piece of object surface inside a 2x2x2 window of
// voxels (a cell). Its neighbours are the vertices of the cells across the window's faces (even
// neighbour slots) and across its edges (odd slots); every quad of the net belongs to one pair of
// face-adjacent voxels of which one is object and the other background.
//
// Cell geometry: the cell at (x, y, z) covers the voxels x..x+1, y..y+1, z..z+1; corner k (0..7)
// is the voxel (x + bit 0 of k, y + bit 1 of k, z + bit 2 of k). Faces: 0 = -x, 1 = +x, 2 = -y,
// 3 = +y, 4 = -z, 5 = +z.

#include <iosfwd>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Voxel volume
// ---------------------------------------------------------------------------------------------

// A 3-D volume of unsigned 8-bit voxels; voxel (x, y, z) is element x + nx*(y + ny*z).
class TVoxelVolume
{
public:
  TVoxelVolume();
  TVoxelVolume(int nx, int ny, int nz, const unsigned char* data = nullptr);
  explicit TVoxelVolume(const int dims[3], const unsigned char* data = nullptr);
  TVoxelVolume(const TVoxelVolume& other) = default;
  TVoxelVolume& operator=(const TVoxelVolume& other) = default;

  int GetNx() const { return m_Dims[0]; }
  int GetNy() const { return m_Dims[1]; }
  int GetNz() const { return m_Dims[2]; }
  const int* GetDims() const { return m_Dims; }
  long GetVoxelCount() const { return static_cast<long>(m_Data.size()); }

  unsigned char* GetData() { return m_Data.data(); }
  const unsigned char* GetData() const { return m_Data.data(); }

  unsigned char& operator()(int x, int y, int z) { return m_Data[Index(x, y, z)]; }
  unsigned char operator()(int x, int y, int z) const { return m_Data[Index(x, y, z)]; }

  void Fill(unsigned char value);
  // Copies dimensions and voxels of another volume.
  void Copy(const TVoxelVolume& other);

  // Element-wise arithmetic of two volumes of equal dimensions (results saturate at 0 and 255);
  // throws std::invalid_argument when the dimensions differ.
  TVoxelVolume operator+(const TVoxelVolume& other) const;
  TVoxelVolume operator-(const TVoxelVolume& other) const;
  TVoxelVolume operator*(const TVoxelVolume& other) const;
  TVoxelVolume operator*(double factor) const;

  // New dimensions; voxels inside both the old and the new extent keep their values, new voxels
  // are 0.
  void Resize(int nx, int ny, int nz);

  // Sets every voxel of the six outermost layers to value.
  void SetBoundary(unsigned char value);
  // Every voxel greater than threshold becomes 255, every other voxel 0.
  void Binarize(int threshold);

private:
  long Index(int x, int y, int z) const
  {
    return static_cast<long>(x) + static_cast<long>(m_Dims[0]) * (y + static_cast<long>(m_Dims[1]) * z);
  }
  int m_Dims[3];
  std::vector<unsigned char> m_Data;
};

// ---------------------------------------------------------------------------------------------
// Vertices and their containers
// ---------------------------------------------------------------------------------------------

struct TPoint3D
{
  int x = 0;
  int y = 0;
  int z = 0;
  bool operator==(const TPoint3D& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const TPoint3D& o) const { return !(*this == o); }
};

// One net vertex: integer position and a cyclic list of 6 to 14 neighbour vertex numbers
// (even slots: face neighbours, odd slots: diagonal neighbours).
struct TVertex
{
  enum { MaxNeighbours = 14 };
  int x = 0;
  int y = 0;
  int z = 0;
  int count = 0;
  int neighb[MaxNeighbours] = {};

  bool operator==(const TVertex& o) const;
  bool operator!=(const TVertex& o) const { return !(*this == o); }
};

struct TVertexItem
{
  TVertex vertex;
  TVertexItem* next = nullptr;
};

// Circular singly linked list of vertices; the list points to its last item, whose successor is
// the first.
class TVertexList
{
public:
  TVertexList() = default;
  ~TVertexList();
  TVertexList(const TVertexList&) = delete;
  TVertexList& operator=(const TVertexList&) = delete;

  void Append(const TVertex& v);                        // at the end
  void InsertFront(const TVertex& v);
  void InsertAfter(TVertexItem* item, const TVertex& v); // item must belong to this list
  void Remove(TVertexItem* item);                        // item must belong to this list
  TVertex Pop();                                         // removes the first item; list not empty
  TVertexItem* Search(const TVertex& v) const;           // first equal vertex or nullptr
  bool Contains(const TVertex& v) const { return Search(v) != nullptr; }
  TVertexItem* First() const { return m_Last ? m_Last->next : nullptr; }
  // Successor of an item; nullptr after the last one.
  TVertexItem* Next(const TVertexItem* item) const { return item == m_Last ? nullptr : item->next; }
  bool Empty() const { return m_Last == nullptr; }
  int Length() const { return m_Length; }

private:
  TVertexItem* m_Last = nullptr;
  int m_Length = 0;
};

// Owned array of vertices.
class TVertexArray
{
public:
  TVertexArray() = default;
  explicit TVertexArray(int size) : m_Vertices(size > 0 ? size : 0) {}

  int Size() const { return static_cast<int>(m_Vertices.size()); }
  TVertex& operator[](int i) { return m_Vertices[i]; }
  const TVertex& operator[](int i) const { return m_Vertices[i]; }
  void Resize(int size) { m_Vertices.resize(size > 0 ? size : 0); }
  // Index of the first vertex equal to v, or -1.
  int Find(const TVertex& v) const;
  // Text form: one "{{x, y, z}, {n0, n1, ...}}" per vertex, separated by ",\n".
  void Print(std::ostream& os) const;

  std::vector<TVertex>& Vertices() { return m_Vertices; }
  const std::vector<TVertex>& Vertices() const { return m_Vertices; }

private:
  std::vector<TVertex> m_Vertices;
};

// ---------------------------------------------------------------------------------------------
// The net
// ---------------------------------------------------------------------------------------------

class TSurfaceNet
{
public:
  TSurfaceNet() = default;
  // Extracts the net of the voxels above threshold at once (vol2net); the volume is modified
  // (border layers cleared, binarised).
  TSurfaceNet(TVoxelVolume& volume, int threshold);

  int size() const { return m_Vertices.Size(); }
  TVertex GetVertex(int i) const { return m_Vertices[i]; }
  const TVertexArray& GetVertices() const { return m_Vertices; }
  int GetThreshold() const { return m_Threshold; }
  // Number of the vertex at p (linear search), -1 when absent.
  int FindVertex(const TPoint3D& p) const;
  // Number of quads by the quad-list rule.
  int QuadCount() const;

  // Text form: "{", the vertices as TVertexArray::Print writes them, "}".
  void Print(std::ostream& os) const;
  // Reads the text form; returns false (net left empty) when the text is malformed.
  bool Read(std::istream& is);

  // Replaces the net by the one of volume (see the constructor).
  void vol2net(TVoxelVolume& volume, int threshold);

private:
  TVertexArray m_Vertices;
  int m_Threshold = 0;
};

// Extracts the vertex list of a binarised, border-cleared volume.
class TNetExtractor
{
public:
  explicit TNetExtractor(const TVoxelVolume& volume) : m_Volume(volume) {}
  // New list of the net's vertices in vertex-number order; the caller owns it.
  TVertexList* extractnet();

  // Per cell: the vertex number owning each of the 8 corner voxels (-1 for background corners).
  struct numentry
  {
    int owner[8];
  };

private:
  int encode(int x, int y, int z) const; // configuration code of cell (x, y, z)
  const TVoxelVolume& m_Volume;
};

// ---------------------------------------------------------------------------------------------
// Lookup tables
// ---------------------------------------------------------------------------------------------

struct SurfaceNetTables
{
  // tr_direct[d][k]: corner k of face d as a corner of the neighbour cell across face d
  // (-1 for corners not on face d).
  int tr_direct[6][8];
  // pt1[code]: code, number of groups, up to four group corner masks (unused 0).
  int pt1[256][6];
  // pt2[mask]: mask, cycle length n (3..7; 0 for masks that are no group), n faces padded to 7,
  // n corners padded to 7.
  int pt2[256][16];
};

// The tables, computed once from their construction rules.
const SurfaceNetTables& GetSurfaceNetTables();

// ---------------------------------------------------------------------------------------------
// The net as the equal-area optimiser reads it
// ---------------------------------------------------------------------------------------------

// Same layout as TVertex.
struct IteratorSurfaceVertex
{
  int x;
  int y;
  int z;
  int count;
  int neighb[14];
};

struct IteratorSurfaceNet
{
  int nverts = 0;                              // vertex count V
  int nfaces = 0;                              // quad count F
  std::vector<int> faces;                      // 4*F vertex numbers, quad after quad
  std::vector<IteratorSurfaceVertex> vertices; // V vertices

  const int* face(int q) const { return faces.data() + 4 * q; }
};

// Copies the net's vertices and builds its quad list: for each vertex a in number order, for
// each even slot k with k < count-1 and k2 = (k+2) mod count, the quad (a, nb[k], nb[k+1], nb[k2])
// when a is smaller than all three.
void FillIteratorSurfaceNet(const TSurfaceNet& net, IteratorSurfaceNet& out);

// Convenience: extracts the net of a binary volume (threshold 127 unless given) straight into an
// IteratorSurfaceNet. The volume is copied, not modified.
IteratorSurfaceNet MakeIteratorSurfaceNet(const TVoxelVolume& volume, int threshold = 127);

#endif
