/*
 * Builds the Qt settings window from the form's control table and keeps it a mirror of the form.
 * Each widget is made by a helper that names it after its control, stores it in m_aWidgets at the
 * control's index and connects its user signal to the matching form event. After any change,
 * controlsChanged copies captions, values, lists, enabled states and text-box colours from the
 * form into every stored widget. While it does, m_bSyncing is set so nothing those copies raise
 * reaches the form as an edit. A 500 ms timer drives the form's service check until the form asks
 * to close.
 */
#include "ConfigWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace prlconfig {
namespace {

// Reads the bytes as UTF-8, the encoding every string of the form is shown in.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// A frame whose header is a check box sitting in the frame's top edge, as
// the two logging groups have: the frame's own title is blank space of the
// check box's width, and the check box is laid over it.
class HeaderGroupBox final : public QGroupBox {
 public:
  // Reparenting makes the header a child of the frame, so it is drawn over the frame's edge and
  // destroyed with it.
  HeaderGroupBox(QCheckBox* pHeader, QWidget* pParent) : QGroupBox(pParent), m_pHeader(pHeader) {
    m_pHeader->setParent(this);
    fitTitle();
  }
  void fitTitle() {
    // The title is a run of spaces just wider than the check box: a header 90 px wide with 4 px
    // spaces gives 90 / 4 + 1 = 23 spaces, 92 px. The max keeps the division defined for a font
    // whose space has no width.
    const int nSpace = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    const int nWanted = m_pHeader->sizeHint().width();
    setTitle(QString(nWanted / nSpace + 1, QLatin1Char(' ')));
    placeHeader();
  }

 protected:
  // The label rectangle moves with the frame's size, so the header is placed again after every
  // resize.
  void resizeEvent(QResizeEvent* pEvent) override {
    QGroupBox::resizeEvent(pEvent);
    placeHeader();
  }
  // A new font or style changes both the space width and the check box's size, so the blank title
  // is measured again.
  void changeEvent(QEvent* pEvent) override {
    QGroupBox::changeEvent(pEvent);
    if (pEvent->type() == QEvent::FontChange || pEvent->type() == QEvent::StyleChange) fitTitle();
  }

 private:
  // Asks the style where it would draw the frame's title and puts the check box there,
  // left-aligned and centred on the title's middle; raise keeps it above the frame's other
  // children.
  void placeHeader() {
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QRect rcLabel = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    const QSize size = m_pHeader->sizeHint();
    m_pHeader->setGeometry(rcLabel.left(), rcLabel.center().y() - size.height() / 2, size.width(), size.height());
    m_pHeader->raise();
  }

  QCheckBox* m_pHeader;
};

// The program's icon: two speech bubbles on a blue tile, drawn for each size.
QIcon programIcon() {
  // One pixmap per size, so Qt can choose the closest one for the title bar, task bar or window
  // list.
  QIcon icon;
  for (int nSize : {16, 32, 48}) {
    QPixmap pixmap(nSize, nSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal r = nSize / 8.0;
    painter.setBrush(QColor(0x1f, 0x5f, 0xa8));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, nSize, nSize), r, r);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(nSize * 0.12, nSize * 0.18, nSize * 0.52, nSize * 0.38));
    painter.setBrush(QColor(0xbf, 0xd9, 0xf5));
    painter.drawEllipse(QRectF(nSize * 0.38, nSize * 0.46, nSize * 0.5, nSize * 0.36));
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

// Widgets must exist before the first controlsChanged, which fills in their values; they are
// created with captions only. The timer runs from construction, so the service buttons follow the
// services' state while the window lives.
ConfigWindow::ConfigWindow(ConfigForm& form, QWidget* pParent) : QDialog(pParent), m_rForm(form) {
  setObjectName("fConfig");
  setWindowIcon(programIcon());
  build();
  m_rForm.setView(this);
  m_pTimer = new QTimer(this);
  m_pTimer->setObjectName("tmrCheckServices");
  m_pTimer->setInterval(500);
  connect(m_pTimer, &QTimer::timeout, this, [this] { m_rForm.tmrCheckServices_Timer(); });
  m_pTimer->start();
  controlsChanged();
}

// Clears the form's view so it never calls into a destroyed window.
ConfigWindow::~ConfigWindow() { m_rForm.setView(nullptr); }

// The object name is the form's control name, so widgets can be found by name and matched with
// ConfigForm::controlNamed.
void ConfigWindow::remember(Ctl c, QWidget* pWidget) {
  pWidget->setObjectName(qs(m_rForm.control(c).sName));
  m_aWidgets[static_cast<int>(c)] = pWidget;
}

// A buddy makes the label's access key move the focus to that widget; the label's text is set
// later by controlsChanged.
QLabel* ConfigWindow::label(Ctl c, QWidget* pBuddy) {
  auto* p = new QLabel(this);
  remember(c, p);
  if (pBuddy) p->setBuddy(pBuddy);
  return p;
}

QCheckBox* ConfigWindow::checkBox(Ctl c) {
  auto* p = new QCheckBox(qs(m_rForm.control(c).sCaption), this);
  remember(c, p);
  connect(p, &QCheckBox::clicked, this, [this, c](bool bChecked) {
    if (!m_bSyncing) m_rForm.setChecked(c, bChecked);
    controlsChanged();  // a refused change is undone on screen too
  });
  return p;
}

QLineEdit* ConfigWindow::lineEdit(Ctl c) {
  auto* p = new QLineEdit(this);
  remember(c, p);
  // Watched by eventFilter, which selects the whole text on focus.
  p->installEventFilter(this);
  // textEdited fires on every keystroke but never for setText, so the form sees each intermediate
  // text the administrator types and none of controlsChanged's writes.
  connect(p, &QLineEdit::textEdited, this, [this, c](const QString& s) {
    if (!m_bSyncing) m_rForm.setText(c, s.toStdString());
  });
  return p;
}

QComboBox* ConfigWindow::comboBox(Ctl c) {
  auto* p = new QComboBox(this);
  remember(c, p);
  p->setEditable(false);
  // activated fires only for a choice made by the administrator, not for setCurrentIndex in
  // controlsChanged.
  connect(p, qOverload<int>(&QComboBox::activated), this, [this, c](int nIndex) {
    if (!m_bSyncing) m_rForm.selectIndex(c, nIndex);
  });
  return p;
}

QPushButton* ConfigWindow::button(Ctl c) {
  auto* p = new QPushButton(qs(m_rForm.control(c).sCaption), this);
  remember(c, p);
  // Without auto-default a focused button does not take over Enter; only OK, set below, answers
  // it.
  p->setAutoDefault(false);
  connect(p, &QPushButton::clicked, this, [this, c] { m_rForm.click(c); });
  return p;
}

QToolButton* ConfigWindow::browseButton(Ctl c) {
  auto* p = new QToolButton(this);
  remember(c, p);
  p->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  p->setIconSize(QSize(16, 14));
  p->setToolTip(qs(m_rForm.control(c).sToolTip));
  connect(p, &QToolButton::clicked, this, [this, c] { m_rForm.click(c); });
  return p;
}

void ConfigWindow::build() {
  auto* pTop = new QVBoxLayout(this);
  // The window is held at its layout's size: the administrator cannot resize it, and it grows or
  // shrinks when captions change length.
  pTop->setSizeConstraint(QLayout::SetFixedSize);

  // Menu bar with the Help menu.
  auto* pMenuBar = new QMenuBar(this);
  m_pHelpMenu = pMenuBar->addMenu(qs(m_rForm.control(Ctl::mHelp).sCaption));
  m_pHelpMenu->setObjectName("mHelp");
  // Only the two items go into m_aActions, so controlsChanged sets their enabled state; the menu
  // title is set once here.
  for (Ctl c : {Ctl::mHelpWebSite, Ctl::mHelpVelkoraWebSite}) {
    QAction* pAction = m_pHelpMenu->addAction(qs(m_rForm.control(c).sCaption));
    pAction->setObjectName(qs(m_rForm.control(c).sName));
    m_aActions[static_cast<int>(c)] = pAction;
    connect(pAction, &QAction::triggered, this, [this, c] { m_rForm.click(c); });
  }
  pTop->setMenuBar(pMenuBar);

  auto* pTabs = new QTabWidget(this);
  pTabs->setObjectName("tabConfiguration");
  auto* pPage = new QWidget(pTabs);
  auto* pPageLayout = new QVBoxLayout(pPage);
  pPageLayout->setSpacing(10);
  pTabs->addTab(pPage, "Configuration");
  pTop->addWidget(pTabs);

  // The indicator width plus its spacing lines the encryption box up with the text of the XML box
  // above it.
  const int nIndent = style()->pixelMetric(QStyle::PM_IndicatorWidth) + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);

  // Group 1: chat logging.
  auto* pLogEnabled = checkBox(Ctl::ChkLogFileEnabled);
  // The header check box is built first because the frame sizes its blank title from it.
  auto* pChat = new HeaderGroupBox(pLogEnabled, pPage);
  remember(Ctl::frChatLogging, pChat);
  {
    auto* pGrid = new QGridLayout(pChat);
    pGrid->setColumnStretch(1, 1);
    auto* pFolder = lineEdit(Ctl::txtLogFolderPath);
    pFolder->setMinimumWidth(360);
    pGrid->addWidget(label(Ctl::LblLogFolder, pFolder), 0, 0, 1, 2);
    auto* pFolderRow = new QHBoxLayout;
    pFolderRow->addWidget(pFolder);
    pFolderRow->addWidget(browseButton(Ctl::btnBrowseFolders));
    pGrid->addLayout(pFolderRow, 1, 0, 1, 2);
    pGrid->addWidget(label(Ctl::LblLogFileFormat), 2, 0);
    pGrid->addWidget(checkBox(Ctl::ChkLogFileFormat1), 2, 1);
    auto* pEncrypt = checkBox(Ctl::chkLogFileEncrypt);
    auto* pEncryptRow = new QHBoxLayout;
    pEncryptRow->addSpacing(nIndent);
    pEncryptRow->addWidget(pEncrypt);
    pGrid->addLayout(pEncryptRow, 3, 1);
    pGrid->addWidget(checkBox(Ctl::ChkLogFileFormat0), 4, 1);
    auto* pIntervalRow = new QHBoxLayout;
    auto* pInterval = comboBox(Ctl::cmbLogFileCommitValue);
    pIntervalRow->addWidget(label(Ctl::LblLogFileInterval, pInterval));
    pIntervalRow->addWidget(pInterval);
    pIntervalRow->addWidget(label(Ctl::LblLogFileIntervalMins));
    pIntervalRow->addStretch(1);
    pGrid->addLayout(pIntervalRow, 5, 0, 1, 2);
    pGrid->addWidget(checkBox(Ctl::chkTraceSametime), 6, 0, 1, 2);
  }
  pPageLayout->addWidget(pChat);

  // Group 2: file transfers.
  auto* pFt = new HeaderGroupBox(checkBox(Ctl::ChkFTEnabled), pPage);
  remember(Ctl::frFT, pFt);
  {
    auto* pGrid = new QGridLayout(pFt);
    auto* pFolder = lineEdit(Ctl::txtFTFolderPath);
    pGrid->addWidget(label(Ctl::LblFTFolder, pFolder), 0, 0);
    auto* pFolderRow = new QHBoxLayout;
    pFolderRow->addWidget(pFolder);
    pFolderRow->addWidget(browseButton(Ctl::btnBrowseFTFolders));
    pGrid->addLayout(pFolderRow, 1, 0);
  }
  pPageLayout->addWidget(pFt);

  // Group 3: import options.
  auto* pImport = new QGroupBox(pPage);
  remember(Ctl::frChatAnalyzer, pImport);
  {
    auto* pGrid = new QGridLayout(pImport);
    pGrid->setColumnStretch(1, 1);
    pGrid->addWidget(checkBox(Ctl::chkAttachXMLFiles), 0, 0, 1, 2);
    pGrid->addWidget(checkBox(Ctl::chkAttachTransferedFiles), 1, 0, 1, 2);
    pGrid->addWidget(checkBox(Ctl::chkUpdateFTIndex), 2, 0, 1, 2);
    auto* pLevel = comboBox(Ctl::CmbLogDebugLevel);
    pGrid->addWidget(label(Ctl::LblLogDebugLevel, pLevel), 3, 0);
    auto* pLevelRow = new QHBoxLayout;
    pLevelRow->addWidget(pLevel);
    pLevelRow->addStretch(1);
    pGrid->addLayout(pLevelRow, 3, 1);
    pGrid->addWidget(checkBox(Ctl::ChkLogSendEmail), 4, 0);
    pGrid->addWidget(lineEdit(Ctl::TxtLogEmailAddress), 4, 1);
  }
  pPageLayout->addWidget(pImport);

  // Group 4: services.
  auto* pServices = new QGroupBox(pPage);
  remember(Ctl::FrServiceProxy, pServices);
  {
    auto* pGrid = new QGridLayout(pServices);
    pGrid->setColumnStretch(1, 1);
    // Each service row is a label in column 0 and its button in column 2, with the stretching
    // column 1 between them.
    const std::pair<Ctl, Ctl> aRows[] = {{Ctl::lblChatLogging, Ctl::cmdSTLogging},
                                         {Ctl::lblFileTransferLogging, Ctl::cmdSTFileTransfer},
                                         {Ctl::lblPlaces, Ctl::cmdSTPlaces}};
    int nRow = 0;
    for (const auto& [cLabel, cButton] : aRows) {
      pGrid->addWidget(label(cLabel), nRow, 0);
      QPushButton* pButton = button(cButton);
      // Room for either caption, so the row does not jump when it changes.
      pButton->setMinimumWidth(std::max(pButton->sizeHint().width(),
                                        pButton->fontMetrics().horizontalAdvance("Start Service") + 32));
      pGrid->addWidget(pButton, nRow++, 2);
    }
  }
  pPageLayout->addWidget(pServices);

  // Button bar.
  auto* pBar = new QHBoxLayout;
  pBar->addWidget(button(Ctl::cmdRestoreDedaults));
  pBar->addStretch(1);
  QPushButton* pOk = button(Ctl::cmdOK);
  // Enter anywhere in the window presses OK.
  pOk->setDefault(true);
  pOk->setAutoDefault(true);
  pBar->addWidget(pOk);
  pBar->addWidget(button(Ctl::cmdCancel));
  pBar->addWidget(button(Ctl::cmdApply));
  pTop->addLayout(pBar);
}

void ConfigWindow::controlsChanged() {
  // Setting widget states can raise signals that call back here; the flag stops a nested pass and
  // makes the connected handlers drop those signals.
  if (m_bSyncing) return;
  m_bSyncing = true;
  setWindowTitle(qs(m_rForm.caption()));
  for (int i = 0; i < kControlCount; ++i) {
    const Ctl c = static_cast<Ctl>(i);
    const Control& control = m_rForm.control(c);
    if (QAction* pAction = m_aActions[i]) pAction->setEnabled(control.bEnabled);
    QWidget* pWidget = m_aWidgets[i];
    if (pWidget == nullptr) continue;
    pWidget->setEnabled(control.bEnabled);
    switch (control.eKind) {
      case CtlKind::Frame:
        // The two header frames keep the blank title fitTitle gave them; their caption is shown by
        // the header check box.
        if (c != Ctl::frChatLogging && c != Ctl::frFT) static_cast<QGroupBox*>(pWidget)->setTitle(qs(control.sCaption));
        break;
      case CtlKind::Label: static_cast<QLabel*>(pWidget)->setText(qs(control.sCaption)); break;
      case CtlKind::CheckBox: {
        auto* p = static_cast<QCheckBox*>(pWidget);
        p->setText(qs(control.sCaption));
        p->setChecked(control.bValue);
        break;
      }
      case CtlKind::TextBox: {
        auto* p = static_cast<QLineEdit*>(pWidget);
        // setText only when the text differs, since it moves the cursor and clears the selection,
        // which would disturb typing in progress.
        if (p->text().toStdString() != control.sText) p->setText(qs(control.sText));
        QPalette palette = p->palette();
        // InactiveBorder paints the box in the window colour, so it looks greyed; WindowBackground
        // restores the normal base colour.
        palette.setColor(QPalette::Base, control.eBackColour == BackColour::WindowBackground
                                             ? QApplication::palette().color(QPalette::Base)
                                             : QApplication::palette().color(QPalette::Window));
        p->setPalette(palette);
        break;
      }
      case CtlKind::ComboBox: {
        auto* p = static_cast<QComboBox*>(pWidget);
        // The entries are rebuilt only when their count differs; with an equal count the shown
        // entries stay as they are.
        if (p->count() != static_cast<int>(control.vList.size())) {
          p->clear();
          for (const std::string& s : control.vList) p->addItem(qs(s));
        }
        // An index of -1 shows no selection.
        p->setCurrentIndex(control.nListIndex);
        break;
      }
      case CtlKind::Button: static_cast<QPushButton*>(pWidget)->setText(qs(control.sCaption)); break;
      default: break;
    }
  }
  m_bSyncing = false;
}

void ConfigWindow::focusControl(Ctl c) {
  // Menu entries have no widget, so focusing one does nothing.
  if (QWidget* p = widget(c)) p->setFocus(Qt::OtherFocusReason);
}

void ConfigWindow::closeForm() {
  // Marks the close so reject below passes straight through, and stops the timer so no service
  // check runs while closing.
  m_bClosing = true;
  m_pTimer->stop();
  QDialog::reject();
}

void ConfigWindow::reject() {
  // Esc and the close box arrive here. Unless closing has begun they become a Cancel click; if the
  // form then closes, it calls closeForm, whose reject passes through.
  if (m_bClosing || m_rForm.closed()) {
    QDialog::reject();
    return;
  }
  m_rForm.click(Ctl::cmdCancel);
}

bool ConfigWindow::eventFilter(QObject* pWatched, QEvent* pEvent) {
  // Text boxes select their whole text when they receive the focus; after
  // the mouse press that gave it, which would otherwise place the cursor.
  if (pEvent->type() == QEvent::FocusIn)
    if (auto* pEdit = qobject_cast<QLineEdit*>(pWatched))
      QTimer::singleShot(0, pEdit, [pEdit] { pEdit->selectAll(); });
  // The event is never consumed, so the text box still handles the focus normally; the deferred
  // select runs once the press has placed the cursor, and is dropped if the box is destroyed
  // first.
  return QDialog::eventFilter(pWatched, pEvent);
}

void ConfigWindow::showCentred() {
  // adjustSize settles the final size first, so centring uses it: a 500×700 window on a 1920×1080
  // screen at the origin goes to 710, 190.
  adjustSize();
  if (const QScreen* pScreen = screen()) {
    const QRect rc = pScreen->geometry();
    move(rc.left() + (rc.width() - width()) / 2, rc.top() + (rc.height() - height()) / 2);
  }
  show();
}

}  // namespace prlconfig
