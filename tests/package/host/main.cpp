// A host that knows only the installed header and package.
#include <CMaterialLibApplication.h>
#include <cstdio>

#include <QApplication>
#include <QLabel>

// Plays the part of a customer's application: it registers a library with the material manager,
// creates the dialog singleton around it, makes two of the calls a host would make and deletes the
// dialog. An exit code other than 0 tells the caller that the singleton was not created, not found
// again or not cleared.
class CHostLibrary final : public kvt::CMaterialLibrary
{
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CHostLibrary library;
    library.GetMaterialManager()->AddUserAppearanceLibrary("Customer Library");
    CMaterialLibApplication* pDialog = CMaterialLibApplication::GetSingletonInstance(
        QStringLiteral("arg"), &library, QStringLiteral("token"), QString(), QStringLiteral("cache"),
        QStringLiteral("engine"), nullptr);
    if (pDialog == nullptr || CMaterialLibApplication::GetSingletonInstance() != pDialog)
    {
        std::fprintf(stderr, "no dialog\n");
        return 1;
    }
    // What the dialog shows, for a check of its failure texts.
    if (qEnvironmentVariableIsSet("PACKAGEHOST_PRINT_LABELS"))
    {
        for (const QLabel* pLabel : pDialog->findChildren<QLabel*>())
        {
            std::printf("label: %s\n", qUtf8Printable(pLabel->text()));
        }
    }
    pDialog->SetApplyBtnStatus(true);
    pDialog->SendCustomizedEvent(QStringLiteral("HostEvent"), QStringLiteral("{}"));
    delete pDialog;
    // Deleting the dialog must also clear the singleton, so a lookup without arguments has to give
    // null by now.
    return CMaterialLibApplication::GetSingletonInstance() == nullptr ? 0 : 1;
}
