#ifndef SHAPE_ITKMESHTOVTKPOLYDATA_H
#define SHAPE_ITKMESHTOVTKPOLYDATA_H

// Copies an ITK triangle mesh into a new vtkPolyData of points (in point-container order) and
// triangles. One converter converts one mesh: SetInput converts at once. The output belongs to the
// caller and outlives the converter (release it with Delete()).

#include "MeshTypes.h"

class vtkPoints;
class vtkPolyData;
class vtkCellArray;

template <class TMesh>
class itkMeshTovtkPolyDataT
{
public:
  using MeshType = TMesh;

  itkMeshTovtkPolyDataT();
  virtual ~itkMeshTovtkPolyDataT();
  itkMeshTovtkPolyDataT(const itkMeshTovtkPolyDataT&) = delete;
  itkMeshTovtkPolyDataT& operator=(const itkMeshTovtkPolyDataT&) = delete;

  void SetInput(typename MeshType::Pointer mesh);
  vtkPolyData* GetOutput();
  void ConvertitkTovtk();

private:
  typename MeshType::Pointer m_Mesh;
  vtkPoints* m_Points;
  vtkPolyData* m_Output;
  vtkCellArray* m_Cells;
};

using itkMeshTovtkPolyData = itkMeshTovtkPolyDataT<shape::FloatMeshType>;
using itkDoubleMeshTovtkPolyData = itkMeshTovtkPolyDataT<shape::DoubleMeshType>;

#endif
