#pragma once

#include <QJsonObject>
#include <QMainWindow>
#include <QPointer>
#include <QString>

class CDemoHost;
class CMaterialLibApplication;
class QLabel;
class QListWidget;
class QPlainTextEdit;

struct CHostOptions
{
    bool bHasOptions = false;
    QString strOptions;
    bool bApplyButton = false;
};

// The demo host's main window: the project's materials, the button that opens the material
// library, the sample object with the last applied material, and the log.
class CHostWindow final : public QMainWindow
{
    Q_OBJECT

public:
    CHostWindow(CDemoHost& host, const CHostOptions& options);
    ~CHostWindow() override;

    void OpenMaterialLibrary();
    CMaterialLibApplication* Dialog() const { return m_pDialog; }

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void RefreshProject();
    void ShowApplied(const QJsonObject& material);

    CDemoHost& m_host;
    CHostOptions m_options;
    QPointer<CMaterialLibApplication> m_pDialog;
    QListWidget* m_pProjectList = nullptr;
    QLabel* m_pSampleObject = nullptr;
    QLabel* m_pAppliedName = nullptr;
    QPlainTextEdit* m_pLog = nullptr;
};
