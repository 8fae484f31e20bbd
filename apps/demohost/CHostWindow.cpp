/*
 * Shows the host's project beside a preview of the applied material, with the event log below, and
 * opens the material library dialog. Changes flow one way: the dialog's signals update the host or
 * the preview, and the host's ProjectChanged signal makes the list rebuild itself from the
 * project. The applied id lives in the host, so each rebuild can mark the matching row and redraw
 * the preview. The dialog is wired up once per instance, and its showing and hiding are caught by
 * an event filter.
 */
#include "CHostWindow.h"

#include "CDemoHost.h"
#include "CMaterialLibApplication.h"
#include "DialogPlace.h"
#include "MaterialPreview.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>

namespace
{
// Goes through the library's own text form, so drawing code reads the same JSON fields that a
// saved project has. Text that is not a JSON object gives an empty object.
QJsonObject MaterialObject(const kvt::CAppearanceInstancePtr& pInstance)
{
    return QJsonDocument::fromJson(
               QByteArray::fromStdString(kvt::CAppearanceParser::AppearanceToString(pInstance)))
        .object();
}
} // namespace

// The host is held by reference and not owned, so it must outlive the window.
CHostWindow::CHostWindow(CDemoHost& host, const CHostOptions& options)
    : m_host(host)
    , m_options(options)
{
    setWindowTitle(QStringLiteral("Material library demo host"));
    auto* pCentral = new QWidget(this);
    auto* pLayout = new QVBoxLayout(pCentral);

    auto* pTop = new QHBoxLayout();
    auto* pOpen = new QPushButton(QStringLiteral("Material library…"), pCentral);
    pOpen->setObjectName(QStringLiteral("openLibraryButton"));
    connect(pOpen, &QPushButton::clicked, this, &CHostWindow::OpenMaterialLibrary);
    pTop->addWidget(pOpen);
    pTop->addStretch(1);
    pLayout->addLayout(pTop);

    auto* pSplitter = new QSplitter(Qt::Horizontal, pCentral);
    auto* pProject = new QWidget(pSplitter);
    auto* pProjectLayout = new QVBoxLayout(pProject);
    pProjectLayout->setContentsMargins(0, 0, 0, 0);
    pProjectLayout->addWidget(
        new QLabel(QStringLiteral("<b>Project materials</b> (Customer Library)"), pProject));
    m_pProjectList = new QListWidget(pProject);
    pProjectLayout->addWidget(m_pProjectList);
    m_pProjectList->setObjectName(QStringLiteral("projectList"));
    m_pProjectList->setIconSize(QSize(40, 40));
    auto* pPreview = new QWidget(pSplitter);
    auto* pPreviewLayout = new QVBoxLayout(pPreview);
    m_pSampleObject = new QLabel(pPreview);
    m_pSampleObject->setAlignment(Qt::AlignCenter);
    m_pAppliedName = new QLabel(QStringLiteral("No material applied"), pPreview);
    m_pAppliedName->setObjectName(QStringLiteral("appliedName"));
    m_pAppliedName->setAlignment(Qt::AlignCenter);
    pPreviewLayout->addWidget(m_pSampleObject, 1);
    pPreviewLayout->addWidget(m_pAppliedName);
    pSplitter->addWidget(pProject);
    pSplitter->addWidget(pPreview);
    // Only the preview, at index 1, has a stretch factor, so it takes the extra width when the
    // window grows.
    pSplitter->setStretchFactor(1, 1);
    pLayout->addWidget(pSplitter, 3);

    m_pLog = new QPlainTextEdit(pCentral);
    m_pLog->setObjectName(QStringLiteral("log"));
    m_pLog->setReadOnly(true);
    // Beyond 2000 lines the oldest are dropped, which bounds the memory of a long session.
    m_pLog->setMaximumBlockCount(2000);
    pLayout->addWidget(m_pLog, 1);
    setCentralWidget(pCentral);
    resize(900, 640);

    connect(&m_host, &CDemoHost::ProjectChanged, this, &CHostWindow::RefreshProject);
    connect(&m_host, &CDemoHost::Logged, m_pLog, &QPlainTextEdit::appendPlainText);
    // Draws the empty state first, because RefreshProject touches the preview only when it finds
    // the applied material in the project.
    ShowApplied(QJsonObject());
    RefreshProject();
}

CHostWindow::~CHostWindow()
{
    // The QPointer is null if the dialog was never opened or has already been destroyed.
    if (m_pDialog)
    {
        // Its destruction hides it; that is no hide the host should report, and by then the
        // object is no longer a CMaterialLibApplication.
        m_pDialog->removeEventFilter(this);
        // Deleted while this window's members still exist, since the handlers connected to the
        // dialog capture this.
        delete m_pDialog;
    }
}

void CHostWindow::OpenMaterialLibrary()
{
    // The flag, not the text, picks the overload, so an empty options string can still be passed
    // on purpose.
    CMaterialLibApplication* pDialog =
        m_options.bHasOptions
            ? CMaterialLibApplication::GetSingletonInstance(
                  QStringLiteral("demo"), m_options.strOptions, &m_host, QString(),
                  QStringLiteral("cloud-demo"), QStringLiteral("cache"), QStringLiteral("demo-engine"), this)
            : CMaterialLibApplication::GetSingletonInstance(
                  QStringLiteral("demo"), &m_host, QString(), QStringLiteral("cloud-demo"),
                  QStringLiteral("cache"), QStringLiteral("demo-engine"), this);
    // A second click may get the same instance back. Connecting again would run each handler twice
    // and log every apply twice, so the setup is done only for a new pointer. After a dialog is
    // destroyed, m_pDialog is null and the next one is wired afresh.
    if (pDialog != m_pDialog)
    {
        m_pDialog = pDialog;
        pDialog->SetDeleteCallback(&m_host);
        pDialog->SetApplyBtnStatus(m_options.bApplyButton);
        // Installed before show() below, so the first showing is logged too. m_pDialog is already
        // set, which the filter needs to recognise the dialog.
        pDialog->installEventFilter(this);
        connect(pDialog, &CMaterialLibApplication::ApplyMaterialSignal, this,
                [this](kvt::CAppearanceInstancePtr& pAppearance, const QString& strOperateType) {
                    // The id must be set before RefreshProject, which compares each row with it to
                    // mark the applied one.
                    m_host.SetApplied(QString::fromStdString(pAppearance->GetId()));
                    // Drawn directly from the signal's material, because it need not be in the
                    // project, and RefreshProject would then leave the preview alone.
                    ShowApplied(MaterialObject(pAppearance));
                    RefreshProject();
                    m_host.Log({{QStringLiteral("event"), QStringLiteral("ApplyMaterialSignal")},
                                {QStringLiteral("materialId"), QString::fromStdString(pAppearance->GetId())},
                                {QStringLiteral("operateType"), strOperateType}});
                });
        connect(pDialog, &CMaterialLibApplication::UpdateMaterialsSignal, this,
                [this](QVector<kvt::String> editedMatIdList, const QString& strOperateType) {
                    QJsonArray ids;
                    for (const kvt::String& strId : editedMatIdList)
                    {
                        ids.append(QString::fromStdString(strId));
                    }
                    m_host.Log({{QStringLiteral("event"), QStringLiteral("UpdateMaterialsSignal")},
                                {QStringLiteral("editedMatIdList"), ids},
                                {QStringLiteral("operateType"), strOperateType}});
                    // An edit can change a name or colour, so rows and preview are drawn again
                    // from the project.
                    RefreshProject();
                });
    }
    // Beside the host window, not over it: both are to be seen.
    if (const QScreen* pScreen = screen())
    {
        // Runs on each opening, so a dialog that was moved away returns to its place beside the
        // window, fitted to the screen area that panels leave free.
        pDialog->move(
            PlaceBeside(frameGeometry(), pDialog->frameGeometry().size(), pScreen->availableGeometry()));
    }
    pDialog->show();
    // show() does nothing for a dialog that is already visible; raise() brings it up from behind
    // other windows.
    pDialog->raise();
}

// Only observes: the event is passed on to the base class, so the dialog still handles its own
// showing and hiding.
bool CHostWindow::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == m_pDialog && (pEvent->type() == QEvent::Show || pEvent->type() == QEvent::Hide))
    {
        m_host.Log(
            {{QStringLiteral("event"), pEvent->type() == QEvent::Show ? QStringLiteral("DialogShown")
                                                                      : QStringLiteral("DialogHidden")}});
    }
    return QMainWindow::eventFilter(pWatched, pEvent);
}

void CHostWindow::RefreshProject()
{
    m_pProjectList->clear();
    // Stays empty when no row has the applied id; the preview then keeps its last picture and
    // name.
    QJsonObject applied;
    for (const auto& entry : *m_host.Project())
    {
        const QJsonObject material = MaterialObject(entry.second);
        // Passing the list as parent both adds the item and gives the list ownership, so clear()
        // above frees it on the next rebuild. The tile size of 40 matches the icon size set in the
        // constructor.
        auto* pItem = new QListWidgetItem(
            QIcon(QPixmap::fromImage(MaterialTile(CMaterialLook::FromJson(material), 40))),
            material.value(QStringLiteral("name")).toString(), m_pProjectList);
        // The library key is kept with the row because the visible text is no identity: names can
        // repeat, and the applied row gets a suffix.
        pItem->setData(Qt::UserRole, QString::fromStdString(entry.first));
        pItem->setToolTip(QString::fromStdString(entry.first));
        if (QString::fromStdString(entry.first) == m_host.AppliedId())
        {
            pItem->setText(pItem->text() + QStringLiteral("  (applied)"));
            QFont font = pItem->font();
            font.setBold(true);
            pItem->setFont(font);
            applied = material;
        }
    }
    // The applied material may have been edited or renamed since: draw it as it is now.
    if (!applied.isEmpty())
    {
        ShowApplied(applied);
    }
}

void CHostWindow::ShowApplied(const QJsonObject& material)
{
    m_pSampleObject->setPixmap(
        QPixmap::fromImage(SampleObject(CMaterialLook::FromJson(material), QSize(360, 270))));
    // An empty object stands for "nothing applied"; the constructor passes one to show that state.
    m_pAppliedName->setText(material.isEmpty() ? QStringLiteral("No material applied")
                                               : QStringLiteral("Applied: ") +
                                                     material.value(QStringLiteral("name")).toString());
}
