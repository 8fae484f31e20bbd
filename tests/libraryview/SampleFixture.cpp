/*
 * Builds a temporary folder with the textures and the cached cloud library that the view reads in
 * the tests. The constructor draws the images and copies the JSON samples in one chain, whose
 * outcome IsValid reports. Configuration and FavoriteConfiguration name those folders and carry
 * the sample libraries as text, and EventMessage wraps such a payload for a view that is driven
 * directly. The folder goes away with the fixture, so the fixture has to outlive the view that
 * uses its paths.
 */
#include "SampleFixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLinearGradient>
#include <QPainter>

namespace
{
// QFile::copy neither creates folders nor overwrites, hence the mkpath and the removal before it.
bool CopyFile(const QString& strFrom, const QString& strTo)
{
    QDir().mkpath(QFileInfo(strTo).path());
    QFile::remove(strTo);
    return QFile::copy(strFrom, strTo);
}

// Drawn, not checked in: stripes, bricks or checks in the material's colours.
bool DrawTexture(const QString& strPath, const QString& strPattern, const QColor& colorA,
                 const QColor& colorB)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(colorA);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    if (strPattern == QLatin1String("stripes"))
    {
        // Sixteen bands of 16 pixels. Each one fades from colorA to colorB and back, so
        // neighbouring bands meet in the same colour.
        for (int y = 0; y < 256; y += 16)
        {
            QLinearGradient gradient(0, y, 0, y + 16);
            gradient.setColorAt(0.0, colorA);
            gradient.setColorAt(0.5, colorB);
            gradient.setColorAt(1.0, colorA);
            painter.fillRect(0, y, 256, 16, gradient);
        }
    }
    else if (strPattern == QLatin1String("bricks"))
    {
        // The ground is the mortar. Bricks of 58 x 26 sit in cells of 64 x 32 with 3 pixels free
        // on every side, which makes joints 6 pixels wide. Odd rows start at -32 instead of -64
        // and so are shifted by half a cell.
        painter.fillRect(image.rect(), colorB);
        for (int nRow = 0; nRow < 8; ++nRow)
        {
            for (int x = -64 + (nRow % 2) * 32; x < 256; x += 64)
            {
                painter.fillRect(x + 3, nRow * 32 + 3, 58, 26, colorA);
            }
        }
    }
    else
    {
        for (int y = 0; y < 256; y += 32)
        {
            // Every other row starts one square further right: row 0 fills x = 0, 64, 128 and row
            // 1 fills x = 32, 96, 160.
            for (int x = (y / 32 % 2) * 32; x < 256; x += 64)
            {
                painter.fillRect(x, y, 32, 32, colorB);
            }
        }
    }
    // Painting has to be finished before the image is saved.
    painter.end();
    QDir().mkpath(QFileInfo(strPath).path());
    return image.save(strPath);
}
} // namespace

CSampleFixture::CSampleFixture()
{
    const QString strRoot = m_dirRoot.path();
    const QString strSample = QStringLiteral(ML_VIEW_SAMPLE_DIR);
    const QString strCloud = strRoot + QStringLiteral("/cache/cloud/demo/");
    // Stops at the first step that fails. The folder is checked first, because without it the
    // paths below would not lie in a temporary folder.
    m_bValid = m_dirRoot.isValid() &&
               DrawTexture(strRoot + QStringLiteral("/textures/oak.png"), QStringLiteral("stripes"),
                           QColor(178, 132, 82), QColor(140, 98, 58)) &&
               DrawTexture(strRoot + QStringLiteral("/textures/walnut.png"), QStringLiteral("stripes"),
                           QColor(102, 66, 44), QColor(70, 44, 28)) &&
               DrawTexture(strRoot + QStringLiteral("/textures/brick.png"), QStringLiteral("bricks"),
                           QColor(158, 62, 46), QColor(200, 190, 180)) &&
               DrawTexture(strRoot + QStringLiteral("/textures/checker.png"), QStringLiteral("checks"),
                           QColor(230, 230, 225), QColor(40, 40, 45)) &&
               DrawTexture(strCloud + QStringLiteral("textures/preview_cl-slate.png"),
                           QStringLiteral("checks"), QColor(64, 72, 82), QColor(90, 100, 112)) &&
               CopyFile(strSample + QStringLiteral("/cloud/demo/library.json"),
                        strCloud + QStringLiteral("library.json")) &&
               CopyFile(strSample + QStringLiteral("/cloud/demo/materials/cl-slate.json"),
                        strCloud + QStringLiteral("materials/cl-slate.json")) &&
               CopyFile(strSample + QStringLiteral("/cloud/demo/materials/cl-cherry.json"),
                        strCloud + QStringLiteral("materials/cl-cherry.json"));
}

// A file that cannot be opened gives an empty text, not an error.
QString CSampleFixture::ReadSample(const QString& strName)
{
    QFile file(QStringLiteral(ML_VIEW_SAMPLE_DIR "/") + strName);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray CSampleFixture::EventMessage(const QString& strEvent, const QJsonObject& jsonPayload)
{
    const QJsonObject jsonMessage{
        {QStringLiteral("MessageType"), QStringLiteral("SendCustomizedEvent")},
        {QStringLiteral("Parameter1"), strEvent},
        {QStringLiteral("Parameter2"),
         QString::fromUtf8(QJsonDocument(jsonPayload).toJson(QJsonDocument::Compact))}};
    return QJsonDocument(jsonMessage).toJson(QJsonDocument::Compact);
}

QJsonObject CSampleFixture::Configuration(bool bApplyButton, const QString& strLibIdList) const
{
    // The libraries go in as JSON text, not as nested objects, and the folder paths end in a
    // slash. scriptRequests searches the view's output for this token text, so the two must change
    // together.
    return QJsonObject{{QStringLiteral("UserToken"), QStringLiteral("token-not-for-logs")},
                       {QStringLiteral("EngineType"), QStringLiteral("test")},
                       {QStringLiteral("LibIdList"), strLibIdList},
                       {QStringLiteral("SysJsonString"), ReadSample(QStringLiteral("system.json"))},
                       {QStringLiteral("TexturePath"), Root() + QStringLiteral("/textures/")},
                       {QStringLiteral("ProJsonString"), ReadSample(QStringLiteral("project.json"))},
                       {QStringLiteral("ApplyBtnStatus"), bApplyButton},
                       {QStringLiteral("CacheDir"), Root() + QStringLiteral("/cache/")}};
}

QJsonObject CSampleFixture::FavoriteConfiguration() const
{
    return QJsonObject{{QStringLiteral("FavJsonString"), ReadSample(QStringLiteral("favorites.json"))},
                       {QStringLiteral("FavoriteLibPath"), Root() + QStringLiteral("/favorites/")}};
}
