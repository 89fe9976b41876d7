#ifndef ITKMESHTOVTKPOLYDATAFILTER_H
#define ITKMESHTOVTKPOLYDATAFILTER_H

#include "MeshTypes.h"

#include "itkCellInterfaceVisitor.h"
#include "itkProcessObject.h"
#include "itkTriangleCell.h"

class vtkCellArray;
class vtkPolyData;

namespace itk
{

// Converts a float triangle mesh into a vtkPolyData that the filter owns: points are placed at
// their identifiers, triangles become polygons, every other cell is skipped. Update() converts
// again on every call. The mesh's point identifiers must be 0..n-1 without repeats and its
// triangles must name existing points; otherwise Update() throws and the output stays empty.
class MeshToVTKPolyDataFilter : public ProcessObject
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(MeshToVTKPolyDataFilter);

  using Self = MeshToVTKPolyDataFilter;
  using Superclass = ProcessObject;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;
  using MeshType = shape::FloatMeshType;
  using CellType = MeshType::CellType;
  using TriangleType = TriangleCell<CellType>;

  itkNewMacro(Self);
  itkTypeMacro(MeshToVTKPolyDataFilter, ProcessObject);

  void SetInput(MeshType* mesh);
  vtkPolyData* GetOutput();
  void Update() override;

  // Visitor that appends each triangle to a VTK cell array.
  class VistVTKCellsClass
  {
  public:
    void SetCellArray(vtkCellArray* cells) { m_Cells = cells; }
    void SetCellCounter(int* counter) { m_LastCell = counter; }
    void SetTypeArray(int* types) { m_TypeArray = types; }
    void Visit(unsigned long cellId, TriangleType* triangle);

  private:
    vtkCellArray* m_Cells = nullptr;
    int* m_LastCell = nullptr;
    int* m_TypeArray = nullptr;
  };

protected:
  MeshToVTKPolyDataFilter();
  ~MeshToVTKPolyDataFilter() override;
  void GenerateData() override;

private:
  MeshType::Pointer m_Input;
  vtkPolyData* m_Output;
};

} // namespace itk

#endif
