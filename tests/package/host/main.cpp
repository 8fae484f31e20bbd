// A host that knows only the installed header and package.
#include <CMaterialLibApplication.h>
#include <cstdio>

#include <QApplication>

class CHostLibrary final : public kvt::CMaterialLibrary
{
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Declared before the dialog and still alive at the delete below, so the dialog has a library
    // to use for its whole life.
    CHostLibrary library;
    library.GetMaterialManager()->AddUserAppearanceLibrary("Customer Library");
    CMaterialLibApplication* pDialog = CMaterialLibApplication::GetSingletonInstance(
        QStringLiteral("arg"), &library, QStringLiteral("token"), QString(), QStringLiteral("cache"),
        QStringLiteral("engine"), nullptr);
    // The overload without arguments must hand back the very pointer that the creating call
    // returned.
    if (pDialog == nullptr || CMaterialLibApplication::GetSingletonInstance() != pDialog)
    {
        std::fprintf(stderr, "no dialog\n");
        return 1;
    }
    pDialog->SetApplyBtnStatus(true);
    pDialog->SendCustomizedEvent(QStringLiteral("HostEvent"), QStringLiteral("{}"));
    delete pDialog;
    // Exit code 0 needs the delete to have cleared the singleton; a pointer left behind gives 1.
    return CMaterialLibApplication::GetSingletonInstance() == nullptr ? 0 : 1;
}
