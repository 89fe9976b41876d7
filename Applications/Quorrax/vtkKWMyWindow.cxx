// The pipeline window: its layout, the enabling rules between widgets, warnings, settings and
// closing.

#include "vtkKWMyWindow.h"

#include "QuorraxDialogs.h"
#include "QuorraxQCBrowser.h"
#include "QuorraxWidgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <iostream>

namespace
{

// Background of the push and file buttons of the right-hand column and of the template buttons.
const QColor kButtonColour = QColor::fromRgbF(0.85, 0.85, 0.85);

// The label is also the object name, by which widgets are looked up. Names need not be unique:
// "Quality Controls" names two check boxes and a push button, so a lookup has to give the type
// and, for the check boxes, the part of the window.
QCheckBox* NewCheckButton(const QString& label, QWidget* parent)
{
  auto* check = new QCheckBox(label, parent);
  check->setObjectName(label);
  return check;
}

QPushButton* NewPushButton(const QString& label, QWidget* parent)
{
  auto* button = new QPushButton(label, parent);
  button->setObjectName(label);
  return button;
}

// The title serves as object name exactly as written, so a trailing blank, as in "Recompute: ",
// belongs to the name.
QGroupBox* NewFrame(const QString& title, QWidget* parent)
{
  auto* frame = new QGroupBox(title, parent);
  frame->setObjectName(title);
  return frame;
}

// A form whose fields keep their natural width.
QFormLayout* NewForm(QWidget* parent = nullptr)
{
  // With a parent the form installs itself as that widget's layout. Without one the caller has to
  // add it to another layout, which then takes ownership of it.
  auto* form = new QFormLayout(parent);
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  return form;
}

// A labelled frame (named after the program it configures) holding a form, added to a page.
QFormLayout* NewStageForm(const QString& title, QVBoxLayout* page)
{
  // parentWidget() is null unless the page's layout is already installed on a widget, so the
  // layout must be created with its page before this is called.
  QGroupBox* frame = NewFrame(title, page->parentWidget());
  page->addWidget(frame);
  return NewForm(frame);
}

// A spin box (QSpinBox, or QuorraxRealSpinBox for reals) named and labelled label, in a form.
template <class Box, class Number>
Box* NewSpinBox(QFormLayout* form, const QString& label, Number minimum, Number maximum, Number step, Number value)
{
  // All four numbers share one type, so a call that mixes 0 and 0.01 would not compile; reals go
  // through NewRealSpinBox. The box has no parent until the form adopts it.
  auto* box = new Box;
  box->setObjectName(label);
  // The range must come before the value, because a spin box cuts a value to its current range. A
  // QSpinBox starts with 0 to 99, so 20000 permutations set first would become 99 and stay so.
  box->setRange(minimum, maximum);
  box->setSingleStep(step);
  box->setValue(value);
  form->addRow(label, box);
  return box;
}

// The double parameters turn whole numbers such as 0 and 1 into doubles, so that the template
// above finds a single Number type.
QDoubleSpinBox* NewRealSpinBox(QFormLayout* form, const QString& label, double minimum, double maximum, double step,
                               double value)
{
  return NewSpinBox<QuorraxRealSpinBox>(form, label, minimum, maximum, step, value);
}

void PaintButton(QPushButton* button)
{
  // Starting from the button's own palette keeps its other colours; only the Button role changes.
  QPalette palette = button->palette();
  palette.setColor(QPalette::Button, kButtonColour);
  button->setPalette(palette);
}

// An empty widget of fixed height serves as a gap between groups of buttons; the layout it is
// added to gives it a parent.
QWidget* Space(int height)
{
  auto* space = new QWidget;
  space->setFixedHeight(height);
  return space;
}

} // namespace

// Only the dialogs and the titles are set up here. The widgets come with CreateWidget, so the
// widget members must not be used before that call. The dialogs exist from the start and are not
// null afterwards.
vtkKWMyWindow::vtkKWMyWindow(QWidget* parent)
  : QMainWindow(parent)
  , m_Dialogs(std::make_unique<QuorraxQtDialogs>())
{
  this->setObjectName("vtkKWMyWindow");
  this->setWindowTitle("Quorrax");
}

vtkKWMyWindow::~vtkKWMyWindow()
{
  // A run never outlives its window: its programs are stopped, without a word to the window.
  if (m_Run)
  {
    // The disconnect comes before the stop: signals that the ending run sends would otherwise
    // reach slots of a window that is being destroyed.
    m_Run->disconnect(this);
    this->StopRun();
  }
}

void vtkKWMyWindow::SetDialogs(std::unique_ptr<QuorraxDialogs> dialogs)
{
  // A null argument is ignored and the present dialogs stay, because the window uses *m_Dialogs
  // without a check. Replacing them after CreateWidget works too: the file buttons ask for the
  // dialogs through a function and do not hold a pointer to them.
  if (dialogs)
    m_Dialogs = std::move(dialogs);
}

// Builds the whole window once. The three study pages and the run page come first, then the right
// column, and last the connection that needs widgets of both.
void vtkKWMyWindow::CreateWidget()
{
  // A second pass would build another set of widgets, overwrite the member pointers to the first
  // and list the controls twice, so it is reported and left.
  if (m_Created)
  {
    std::cerr << "vtkKWMyWindow (" << static_cast<const void*>(this) << "): class already created" << std::endl;
    return;
  }
  m_Created = true;

  auto* view = new QWidget(this);
  view->setObjectName("ViewFrame");
  auto* viewLayout = new QHBoxLayout(view);

  // Left side: the notebook and the progress gauge below it.
  auto* left = new QWidget(view);
  left->setObjectName("LeftFrame");
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  m_Notebook = new QTabWidget(left);
  m_Notebook->setObjectName("Notebook");
  m_Notebook->setMinimumSize(900, 550);
  // The initialisers run in the order written, so the pages are built from left to right. They
  // have no parent yet; addTab hands them to the notebook.
  const struct
  {
    QWidget* page;
    const char* tab;
    const char* help;
  } pages[] = { { this->CreateSelectDataPage(), "SelectData", "Select the Data" },
                { this->CreateMainParametersPage(), "Main Parameters", "Change the parameters" },
                { this->CreateAdvancedParametersPage(), "Advanced Parameters", "Change the advanced parameters" } };
  for (const auto& p : pages)
  {
    // The tab's text becomes the page's object name and replaces nothing that the creating method
    // has set.
    p.page->setObjectName(p.tab);
    const int index = m_Notebook->addTab(p.page, p.tab);
    m_Notebook->setTabToolTip(index, p.help);
    // The three study pages are listed among the controls that are disabled during a run. The run
    // page is added outside this loop and stays out of the list, so its log can be used meanwhile.
    m_StudyControls << p.page;
  }
  // The log of the running computation; its page is shown while a computation runs.
  QWidget* run = this->CreateRunPage();
  run->setObjectName("Run");
  m_Notebook->setTabToolTip(m_Notebook->addTab(run, "Run"), "What the computation prints");
  leftLayout->addWidget(m_Notebook, 1);
  m_ProgressGauge = new QProgressBar(left);
  m_ProgressGauge->setObjectName("ProgressGauge");
  m_ProgressGauge->setRange(0, 100);
  m_ProgressGauge->setValue(0);
  m_ProgressGauge->setFixedWidth(670);
  QPalette gauge = m_ProgressGauge->palette();
  gauge.setColor(QPalette::Highlight, QColor::fromRgbF(0, 0.9, 0.4));
  m_ProgressGauge->setPalette(gauge);
  leftLayout->addWidget(m_ProgressGauge);
  // Below the gauge, the state of the last computation: running, finished, or failed with its
  // last message (the whole width, wrapped, so that a long message can be read). Its height is
  // fixed, two lines, and a longer message scrolls: the window never grows with it.
  m_RunState = new QPlainTextEdit(left);
  m_RunState->setObjectName("RunState");
  m_RunState->setReadOnly(true);
  m_RunState->setFrameShape(QFrame::NoFrame);
  m_RunState->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_RunState->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_RunState->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_RunState->setFocusPolicy(Qt::ClickFocus);
  // It reads as a line of the window, not as an entry.
  QPalette state = m_RunState->palette();
  state.setColor(QPalette::Base, state.color(QPalette::Window));
  m_RunState->setPalette(state);
  // The default margin would take some of the height set next, and two lines would no longer fit.
  m_RunState->document()->setDocumentMargin(0);
  // The height is worked out once from the font at this moment: a line spacing of 17 pixels gives
  // 34. A later change of font does not adjust it.
  m_RunState->setFixedHeight(2 * m_RunState->fontMetrics().lineSpacing());
  // Ignored keeps the text field's width hint out of the layout, so it takes the width that the
  // notebook and gauge give it.
  m_RunState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  leftLayout->addWidget(m_RunState);
  viewLayout->addWidget(left, 1);

  // Right side: the column of buttons, and "Close" below it.
  auto* right = new QWidget(view);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  // The column must be built after the advanced page and before the connection at the end of this
  // method: the "Quality Controls" check box comes from here and its follower from that page.
  rightLayout->addWidget(this->CreateRightColumn(), 1);
  QPushButton* close = NewPushButton("Close", right);
  // Twice the height hint makes the button stand out; the minimum leaves the layout free to widen
  // it.
  close->setMinimumSize(this->CharacterWidth(10), 2 * close->sizeHint().height());
  connect(close, &QPushButton::clicked, this, &vtkKWMyWindow::CloseWindow);
  rightLayout->addWidget(close);
  viewLayout->addWidget(right);

  // The right-hand "Quality Controls" check button needs the sphere-map attribute files of every
  // case, so "paraOut (other cases)" follows it (and only that way round).
  connect(m_QualityControlsCheck, &QCheckBox::toggled, m_ParaOutOtherCheck, &QCheckBox::setChecked);

  // The main window takes ownership of the view and, through it, of everything built above.
  this->setCentralWidget(view);
}

// Returns the column without a parent; the caller's layout adopts it. The order of the add calls
// below is the order on the screen from top to bottom.
QWidget* vtkKWMyWindow::CreateRightColumn()
{
  auto* column = new QFrame;
  column->setObjectName("RightColumn");
  column->setFrameStyle(QFrame::Panel | QFrame::Raised);
  column->setLineWidth(3);
  auto* layout = new QVBoxLayout(column);
  // The reference is fetched on each call and not stored, so a button uses the dialogs that are
  // set when it is pressed.
  auto dialogs = [this]() -> QuorraxDialogs& { return *m_Dialogs; };
  // Both helpers return the button they are given, so they can be nested inside a connect call:
  // study(add(button)) paints it, places it and lists it in one step.
  auto add = [layout](QPushButton* button) {
    PaintButton(button);
    layout->addWidget(button);
    return button;
  };
  // The buttons that change the study or start a run are disabled while a run goes on.
  auto study = [this](QPushButton* button) {
    m_StudyControls << button;
    return button;
  };

  m_AddDataButton = new QuorraxFileButton("Add Data", QuorraxFileButton::OpenFiles, dialogs, column);
  m_AddDataButton->setObjectName("Add Data");
  m_AddDataButton->SetFilter("Label images (*.gipl *.gipl.gz *.hdr *.img *.mha *.mhd *.nii *.nii.gz *.nrrd *.nhdr);;"
                             "All files (*)");
  // The button owns the picker and reports the chosen files; the window's slot decides whether the
  // selection enters the table.
  connect(m_AddDataButton, &QuorraxFileButton::FileChosen, this, &vtkKWMyWindow::AddData);
  study(add(m_AddDataButton));
  connect(study(add(NewPushButton("Remove Selected Data", column))), &QPushButton::clicked, this,
          &vtkKWMyWindow::RemoveData);
  connect(study(add(NewPushButton("Clear Data", column))), &QPushButton::clicked, this, &vtkKWMyWindow::ClearData);
  layout->addWidget(Space(15));
  connect(study(add(NewPushButton("Add Column", column))), &QPushButton::clicked, this, &vtkKWMyWindow::AddColumn);
  connect(study(add(NewPushButton("Remove Column", column))), &QPushButton::clicked, this,
          &vtkKWMyWindow::RemoveColumn);
  layout->addWidget(Space(15));

  m_LoadStudyButton = new QuorraxFileButton("Load Study", QuorraxFileButton::OpenFile, dialogs, column);
  m_LoadStudyButton->setObjectName("Load Study");
  m_LoadStudyButton->SetFilter("Text Document (*.txt);;All files (*)");
  m_LoadStudyButton->setMinimumWidth(100);
  connect(m_LoadStudyButton, &QuorraxFileButton::FileChosen, this, &vtkKWMyWindow::LoadParameterFile);
  study(add(m_LoadStudyButton));
  m_SaveStudyButton = new QuorraxFileButton("Save Study", QuorraxFileButton::SaveFile, dialogs, column);
  m_SaveStudyButton->setObjectName("Save Study");
  m_SaveStudyButton->SetFilter("Text Document (*.txt)");
  m_SaveStudyButton->setMinimumWidth(100);
  connect(m_SaveStudyButton, &QuorraxFileButton::FileChosen, this, &vtkKWMyWindow::SaveParameterFile);
  // Saving is left out of the study controls, since it does not change the study; the button stays
  // usable during a run.
  add(m_SaveStudyButton);
  layout->addWidget(Space(15));
  // Showing quality control results also stays possible during a run, so this button is only added
  // and not listed.
  connect(add(NewPushButton("Quality Controls", column)), &QPushButton::clicked, this, &vtkKWMyWindow::DisplayQC);
  layout->addWidget(Space(17));
  // The stretch takes the spare height, which keeps the run options and "Compute" at the bottom of
  // the column.
  layout->addStretch(1);

  auto* checks = new QFrame(column);
  checks->setObjectName("RunOptions");
  checks->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  checks->setLineWidth(1);
  auto* checksLayout = new QVBoxLayout(checks);
  // This box asks for quality control in the next run. It is a different widget from the push
  // button above and from the box in the "Recompute: " group, which share its name.
  m_QualityControlsCheck = NewCheckButton("Quality Controls", checks);
  m_CondorCheck = NewCheckButton("Condor", checks);
  checksLayout->addWidget(m_QualityControlsCheck);
  checksLayout->addWidget(m_CondorCheck);
  layout->addWidget(checks);
  // The frame is listed instead of its boxes: disabling a parent widget disables its children too.
  m_StudyControls << checks;

  QPushButton* compute = study(add(NewPushButton("Compute", column)));
  // The hint is read after the button has been painted and placed; "Close" is sized by the same
  // rule, so the two match.
  compute->setMinimumSize(this->CharacterWidth(10), 2 * compute->sizeHint().height());
  connect(compute, &QPushButton::clicked, this, &vtkKWMyWindow::Execute);
  return column;
}

QWidget* vtkKWMyWindow::CreateSelectDataPage()
{
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);

  QGroupBox* output = NewFrame("Output Data Directory", page);
  output->setAlignment(Qt::AlignHCenter);
  auto* outputLayout = new QHBoxLayout(output);
  // The button has no text, only an icon, so the object name set below is what identifies it.
  m_OutputDirectoryButton = new QuorraxFileButton(QString(), QuorraxFileButton::Directory,
                                                  [this]() -> QuorraxDialogs& { return *m_Dialogs; }, output);
  m_OutputDirectoryButton->setObjectName("OutputDirectoryButton");
  m_OutputDirectoryButton->SetCaption("Output Data Directory");
  m_OutputDirectoryButton->setIcon(this->style()->standardIcon(QStyle::SP_DirOpenIcon));
  m_OutputDirectoryButton->setFixedSize(25, 25);
  // The chosen folder reaches the entry through the window's slot; the entry can also be typed
  // into directly.
  connect(m_OutputDirectoryButton, &QuorraxFileButton::FileChosen, this, &vtkKWMyWindow::SetEntryValue);
  m_OutputDirectoryEntry = NewQuorraxEntry("OutputDirectoryEntry", 50, output);
  outputLayout->addStretch(1);
  outputLayout->addWidget(m_OutputDirectoryButton);
  outputLayout->addWidget(m_OutputDirectoryEntry);
  outputLayout->addStretch(1);
  layout->addWidget(output);

  // The table starts with no rows and the four fixed columns 0 to 3. Their numbers are used as
  // constants in the change handler below, so columns that are added must come after them, from
  // index 4.
  m_CaseTable = new QTableWidget(0, 4, page);
  m_CaseTable->setObjectName("CaseTable");
  m_CaseTable->setHorizontalHeaderLabels({ "File Name", "Scale", "Group A", "Group B" });
  // Dragging a header changes only the order on the screen. The logical column numbers used in the
  // code stay the same.
  m_CaseTable->horizontalHeader()->setSectionsMovable(true);
  m_CaseTable->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  m_CaseTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_CaseTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_CaseTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Whole rows, one at a time: at most one case can be selected when "Remove Selected Data" is
  // pressed.
  m_CaseTable->setSelectionMode(QAbstractItemView::SingleSelection);
  m_CaseTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::SelectedClicked);
  // The table does not take ownership of a delegate, so it is given as the parent to have the
  // delegate deleted with it.
  m_CaseTable->setItemDelegateForColumn(1, new QuorraxScaleDelegate(m_CaseTable));
  QPalette selection = m_CaseTable->palette();
  selection.setColor(QPalette::Highlight, QColor::fromRgbF(0, 0.8, 0.6));
  m_CaseTable->setPalette(selection);
  // "File Name" takes the width that the other columns leave, so it gives up what an added
  // column takes; long paths lose their beginning, not the file's name.
  m_CaseTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  m_CaseTable->setTextElideMode(Qt::ElideLeft);
  // Fixed widths in characters follow the font. They work together with the stretch of column 0,
  // which gets whatever is left.
  m_CaseTable->setColumnWidth(1, this->CharacterWidth(9));
  m_CaseTable->setColumnWidth(2, this->CharacterWidth(13));
  m_CaseTable->setColumnWidth(3, this->CharacterWidth(13));
  // Room for about 15 rows: with a row height of 30 pixels the minimum is 450, part of it used by
  // the header and the scroll bar.
  m_CaseTable->setMinimumHeight(15 * m_CaseTable->verticalHeader()->defaultSectionSize());
  // Changes made by the program are made with the table's signals blocked, so only the user's
  // edits arrive here.
  connect(m_CaseTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    const int column = item->column();
    // The group columns pass on their check state as 1 or 0. Other columns pass their text as a
    // whole number, and text that is none, such as "1.5", gives 0; UnCheck ignores those columns,
    // so that value has no effect.
    const int value = column == 2 || column == 3 ? (item->checkState() == Qt::Checked ? 1 : 0) : item->text().toInt();
    // For a group column this sets the other flag of the row: unchecking "Group A" (column 2,
    // value 0) checks "Group B". If that change were made with signals on, it would arrive here
    // again as a new edit.
    this->UnCheck(item->row(), column, value);
  });
  layout->addWidget(m_CaseTable, 1);
  return page;
}

// Builds the page from top to bottom. The starting values given here are the parameters of a study
// until the user or a loaded study changes them.
QWidget* vtkKWMyWindow::CreateMainParametersPage()
{
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);

  QGroupBox* cleftor = NewFrame("Cleftor", page);
  auto* cleftorLayout = new QHBoxLayout(cleftor);
  QGroupBox* spacing = NewFrame("Enforced spacing", cleftor);
  auto* spacingForm = NewForm(spacing);
  m_SpacingX = NewRealSpinBox(spacingForm, "sx:", 0, 1, 0.01, 0.5);
  m_SpacingY = NewRealSpinBox(spacingForm, "sy:", 0, 1, 0.01, 0.5);
  m_SpacingZ = NewRealSpinBox(spacingForm, "sz:", 0, 1, 0.01, 0.5);
  cleftorLayout->addWidget(spacing);
  auto* labelColumn = new QVBoxLayout;
  m_LabelNumberCheck = NewCheckButton("Label Number", cleftor);
  labelColumn->addWidget(m_LabelNumberCheck);
  // This form has no parent yet, and neither has its spin box once it is added; both get one when
  // the column's layout joins the frame's layout.
  auto* labelForm = NewForm();
  m_LabelValue = NewSpinBox<QSpinBox>(labelForm, "Value:", 0, 65535, 1, 1);
  // The check box starts unchecked and toggled is sent only for a change, so the matching first
  // state has to be set by hand.
  m_LabelValue->setEnabled(false);
  labelColumn->addLayout(labelForm);
  labelColumn->addStretch(1);
  cleftorLayout->addLayout(labelColumn);
  cleftorLayout->addStretch(1);
  connect(m_LabelNumberCheck, &QCheckBox::toggled, m_LabelValue, &QWidget::setEnabled);
  layout->addWidget(cleftor);

  QFormLayout* spindrel = NewStageForm("Spindrel", layout);
  m_Iterations = NewSpinBox<QSpinBox>(spindrel, "Number of iterations:", 1, 10000, 1, 1000);

  QFormLayout* vantrope = NewStageForm("Vantrope", layout);
  m_SubdivLevel = NewSpinBox<QSpinBox>(vantrope, "SubdivLevel value:", 1, 100, 1, 10);
  m_KORVELDegree = NewSpinBox<QSpinBox>(vantrope, "KORVEL Degree value:", 1, 100, 1, 15);

  QFormLayout* sternwell = NewStageForm("Sternwell", layout);
  m_Permutations = NewSpinBox<QSpinBox>(sternwell, "Number of permutations:", 1, 100000, 10, 20000);
  // The form sits directly on its frame, so parentWidget() is the "Sternwell" frame and the check
  // box ends up inside it.
  m_EnableScaleCheck = NewCheckButton("Enable Scale (Editing+Analysis)", sternwell->parentWidget());
  sternwell->addRow(m_EnableScaleCheck);
  // The slot takes an int, hence the 1 or 0. No first call is made as for the advanced rules: the
  // table has no rows yet whose scale cells would need locking.
  connect(m_EnableScaleCheck, &QCheckBox::toggled, this, [this](bool on) { this->SetScaleEnabled(on ? 1 : 0); });

  QGroupBox* recompute = NewFrame("Recompute: ", page);
  auto* recomputeLayout = new QHBoxLayout(recompute);
  // The two arrays are paired by position and the loop counts to 6, so a new stage needs an entry
  // at the same place in both and a higher bound. For i = 1, m_RecomputeSpindrel gets the box
  // "Spindrel".
  QCheckBox** stages[] = { &m_RecomputePreProcessing, &m_RecomputeSpindrel,        &m_RecomputeVantrope,
                           &m_RecomputeStatistics,    &m_RecomputeQualityControls, &m_RecomputeMontage };
  const char* stageLabels[] = { "Pre-Processing", "Spindrel", "Vantrope", "Statistics", "Quality Controls", "Montage" };
  for (int i = 0; i < 6; ++i)
  {
    *stages[i] = NewCheckButton(stageLabels[i], recompute);
    recomputeLayout->addWidget(*stages[i]);
  }
  recomputeLayout->addStretch(1);
  layout->addWidget(recompute);
  layout->addStretch(1);
  return page;
}

// Builds the page and puts its dependent widgets into their first state. The order matters in two
// places: each enabling method may be called only once the widgets it switches exist.
QWidget* vtkKWMyWindow::CreateAdvancedParametersPage()
{
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);

  QFormLayout* cleftorForm = NewStageForm("Cleftor", layout);
  m_GaussianCheck = NewCheckButton("Gaussian filtering", cleftorForm->parentWidget());
  cleftorForm->addRow(m_GaussianCheck);
  // Cleftor's own default variance is 1 in every direction.
  m_VarianceX = NewRealSpinBox(cleftorForm, "Variance of Gauss filter (x):", 0, 100, 1, 1);
  m_VarianceY = NewRealSpinBox(cleftorForm, "Variance of Gauss filter (y):", 0, 100, 1, 1);
  m_VarianceZ = NewRealSpinBox(cleftorForm, "Variance of Gauss filter (z):", 0, 100, 1, 1);
  connect(m_GaussianCheck, &QCheckBox::toggled, this, [this](bool on) { this->SetVarEnabled(on ? 1 : 0); });
  // toggled is not sent for the unchecked state the box starts with, so the rule is applied once
  // here. It must follow the three variance boxes, whose pointers it uses.
  this->SetVarEnabled(0);

  QGroupBox* vantrope = NewFrame("Vantrope", page);
  auto* vantropeLayout = new QHBoxLayout(vantrope);
  // The form is attached to the frame's layout further down. Until then its check boxes and
  // buttons already have the frame as parent, given when they are created.
  auto* templateForm = NewForm();
  m_TemplateCheck = NewCheckButton("Template", vantrope);
  templateForm->addRow(m_TemplateCheck);
  // The captures by reference are used only while this method runs. The functions handed to the
  // button live longer, so they capture the window pointer and a copy of the text instead.
  auto templateButton = [&](const QString& label, const QString& filter, const QString& what) {
    auto* button = new QuorraxFileButton("...", QuorraxFileButton::OpenFile,
                                         [this]() -> QuorraxDialogs& { return *m_Dialogs; }, vantrope);
    // The visible text is "...", so the row's label serves as object name and caption.
    button->setObjectName(label);
    button->SetCaption(label);
    button->SetFilter(filter);
    button->SetKeepOnCancel(true);
    button->setMinimumWidth(this->CharacterWidth(30));
    PaintButton(button);
    templateForm->addRow(label, button);
    // A template enters the study only when it passes the engine's path check.
    button->SetAcceptor([this, what](const QStringList& files) {
      // front() needs at least one file, so the button may call this only with a choice that is
      // not empty. An empty result means that the path is accepted.
      const QString problem = PathProblem(what, files.front());
      if (problem.isEmpty())
        return true;
      // The warning is modal, so the refusal is returned only after the user has answered it.
      this->Warn(problem);
      return false;
    });
    return button;
  };
  m_FlipTemplateButton = templateButton("flipTemplate (coef file):", "Coefficient file (*.coef);;All files (*)", "flip template");
  m_RegTemplateButton = templateButton("regTemplate (mesh file):", "Meta mesh (*.meta);;All files (*)",
                                       "registration template");
  connect(m_TemplateCheck, &QCheckBox::toggled, this, [this](bool on) { this->SetTemplateEnabled(on ? 1 : 0); });
  // Called after both template buttons exist, for the same reason as for the variances: an
  // unchecked box sends no signal by itself.
  this->SetTemplateEnabled(0);
  // The boxes from here on do not depend on "Template": SetTemplateEnabled switches the two file
  // buttons and nothing else.
  m_UseMeanCheck = NewCheckButton("Use Mean as the template", vantrope);
  m_UseMeanCheck->setChecked(true);
  templateForm->addRow(m_UseMeanCheck);
  m_ParaOutTemplateCheck = NewCheckButton("paraOut (template)", vantrope);
  templateForm->addRow(m_ParaOutTemplateCheck);
  // This box follows the right column's "Quality Controls"; that connection is made in
  // CreateWidget, when both exist. The user may still change it alone.
  m_ParaOutOtherCheck = NewCheckButton("paraOut (other cases)", vantrope);
  templateForm->addRow(m_ParaOutOtherCheck);
  vantropeLayout->addLayout(templateForm, 1);

  QGroupBox* flip = NewFrame("Final Flip", vantrope);
  auto* flipLayout = new QVBoxLayout(flip);
  // The group makes the eight choices exclusive and gives each one a number.
  m_FinalFlip = new QButtonGroup(flip);
  const char* flipLabels[] = { "no flip",
                               "flip along axis of x",
                               "flip along axis of y",
                               "flip along axis of z",
                               "flip along axes of x & y",
                               "flip along axes of y & z",
                               "flip along axes of x & z",
                               "flip along axes of x & y & z" };
  for (int i = 0; i < 8; ++i)
  {
    // A single "&" in a button's text would underline the next character, while "&&" shows one
    // "&". The object name keeps the plain label, so lookups use "x & y".
    auto* radio = new QRadioButton(QString(flipLabels[i]).replace("&", "&&"), flip); // "&" is no shortcut
    radio->setObjectName(flipLabels[i]);
    // The number is the label's position in the array: "no flip" is 0, "flip along axes of x & y"
    // is 4. Reordering the labels would therefore change what a stored or compared number selects.
    m_FinalFlip->addButton(radio, i);
    flipLayout->addWidget(radio);
  }
  // One choice is checked from the start, and an exclusive group does not let the user uncheck it
  // without choosing another.
  m_FinalFlip->button(0)->setChecked(true);
  vantropeLayout->addWidget(flip);
  layout->addWidget(vantrope);

  QFormLayout* sternwell = NewStageForm("Sternwell", layout);
  // The blank at the end of "signLevel: " is part of the object name as well, so a lookup without
  // it finds nothing.
  m_SignLevel = NewRealSpinBox(sternwell, "signLevel: ", 0, 1, 0.01, 0.5);
  m_SignSteps = NewSpinBox<QSpinBox>(sternwell, "signSteps:", 1, 10000, 1, 1000);
  layout->addStretch(1);
  return page;
}

QWidget* vtkKWMyWindow::CreateRunPage()
{
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  m_RunLog = new QPlainTextEdit(page);
  m_RunLog->setObjectName("RunLog");
  m_RunLog->setReadOnly(true);
  // Long lines stay whole and are reached with the horizontal scroll bar; with the fixed-width
  // font, columns in the programs' output stay aligned.
  m_RunLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_RunLog->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // A long study prints much; the oldest lines go first.
  m_RunLog->setMaximumBlockCount(200000);
  layout->addWidget(m_RunLog);
  return page;
}

// ------------------------------------------------------------------------------ enabling rules

void vtkKWMyWindow::SetTemplateEnabled(int state)
{
  // Any state other than 0 enables. Only the buttons' use is switched; a template chosen earlier
  // is not cleared here.
  m_FlipTemplateButton->setEnabled(state != 0);
  m_RegTemplateButton->setEnabled(state != 0);
}

// Called by the "Gaussian filtering" box and once while the page is built. The values stay in the
// boxes while they are disabled and are there again when the filter is switched on.
void vtkKWMyWindow::SetVarEnabled(int state)
{
  for (QDoubleSpinBox* box : { m_VarianceX, m_VarianceY, m_VarianceZ })
    box->setEnabled(state != 0);
}

// ------------------------------------------------------------------------ warnings and closing

std::string vtkKWMyWindow::LocalPath(const QString& path)
{
  // Converts to the 8-bit encoding that Qt uses for file names on this platform, so that the
  // result can be handed to code that opens files by std::string. A plain toStdString() would give
  // UTF-8 whatever the platform.
  return QFile::encodeName(path).toStdString();
}

QString vtkKWMyWindow::DisplayPath(const std::string& path)
{
  // The reverse of LocalPath. Bytes that are not valid in the file-name encoding cannot be shown
  // exactly, so the result is meant for display and not for opening a file.
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// Passes the path in its 8-bit form to the check in Parameters and turns the finding into text for
// a warning. The result is empty when there is no problem, which the template buttons rely on.
QString vtkKWMyWindow::PathProblem(const QString& what, const QString& path)
{
  return ProblemText({ Parameters::PathProblem(what.toStdString(), LocalPath(path)) });
}

void vtkKWMyWindow::Warn(const QString& text)
{
  // A warning tells; there is nothing to cancel, so its one button is "OK".
  QMessageBox box(QMessageBox::Warning, "Warning Message!", text, QMessageBox::Ok, this);
  // Going through m_Dialogs lets a test answer the box from its script. Exec returns only when the
  // box is closed, so a box on the stack is enough; its result is not needed.
  m_Dialogs->Exec(box);
}

void vtkKWMyWindow::CloseWindow()
{
  // The question comes before the message on the terminal, so a user who decides to keep the run
  // sees no "Window closing...".
  if (m_Run && !this->ConfirmStopRun())
    return;
  std::cout << "Window closing..." << std::endl;
  // close() leads to closeEvent, which looks at m_Run once more and asks again only if a run is
  // still there.
  this->close();
}

// Meant to be called after CreateWidget and after SetDialogs: before the first there is no entry
// to fill, and dialogs set later do not get the folder.
void vtkKWMyWindow::RestoreSettings()
{
  QSettings settings;
  // On a first start the value is missing and the byte array empty; restoreGeometry then changes
  // nothing and the window keeps its default size.
  this->restoreGeometry(settings.value("Window/Geometry").toByteArray());
  // Only the real Qt dialogs remember a folder. With other dialogs, such as scripted ones, the
  // cast gives null and the setting is left alone.
  if (auto* dialogs = dynamic_cast<QuorraxQtDialogs*>(m_Dialogs.get()))
    dialogs->SetLastFolder(settings.value("Dialogs/LastFolder").toString());
  // Text that is already in the entry wins over the setting. closeEvent does not write this key,
  // so it stays as it was put there.
  if (m_OutputDirectoryEntry && m_OutputDirectoryEntry->text().isEmpty())
    m_OutputDirectoryEntry->setText(settings.value("InitialOutputDirectory").toString());
  // From here on closing the window saves its settings. A window that was not restored leaves the
  // store untouched, which keeps tests from changing it.
  m_UseSettings = true;
}

// Reached from CloseWindow and also when the window system closes the window, so the question
// about a running computation is asked here too.
void vtkKWMyWindow::closeEvent(QCloseEvent* event)
{
  if (m_Run && !this->ConfirmStopRun())
  {
    // Ignoring the event keeps the window open and the settings unwritten.
    event->ignore();
    return;
  }
  if (m_UseSettings)
  {
    QSettings settings;
    // The geometry is taken before the event is accepted, while the window still has the size and
    // place that the user gave it.
    settings.setValue("Window/Geometry", this->saveGeometry());
    if (auto* dialogs = dynamic_cast<QuorraxQtDialogs*>(m_Dialogs.get()))
      settings.setValue("Dialogs/LastFolder", dialogs->GetLastFolder());
  }
  event->accept();
}
