#include "quillon/Common.h"

#include "PlainName.h"

#include <memory>
#include <openssl/evp.h>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace
{
// Large reads: hashing and copying run at disk speed rather than call overhead.
constexpr qint64 kChunkSize = 1 << 20;

bool EndsWithSeparator(const QString& strFolder)
{
    return strFolder.endsWith(QLatin1Char('/')) || strFolder.endsWith(QDir::separator());
}

// strFileName plus "." and the source's suffix, unless it already ends with that suffix.
QString FinalFileName(const QString& strFileName, const QString& strSuffix)
{
    if (strSuffix.isEmpty())
    {
        return strFileName;
    }
    const QString strDotSuffix = QLatin1Char('.') + strSuffix;
    if (strFileName.endsWith(strDotSuffix, Qt::CaseInsensitive))
    {
        return strFileName;
    }
    return strFileName + strDotSuffix;
}

bool IsContentHashName(const QString& strStem)
{
    if (strStem.size() != 64)
    {
        return false;
    }
    for (const QChar ch : strStem)
    {
        const bool bHex = (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) ||
                          (ch >= QLatin1Char('a') && ch <= QLatin1Char('f'));
        if (!bHex)
        {
            return false;
        }
    }
    return true;
}

bool SameContent(const QString& strPathA, const QString& strPathB)
{
    const QString strHashA = Common::HashFile(strPathA);
    return !strHashA.isEmpty() && strHashA == Common::HashFile(strPathB);
}

// Writes the copy under a temporary name in the target's folder and renames it into place,
// so the final name only ever holds a whole file.
bool CopyAtomically(const QString& strSrcPath, const QString& strDstPath)
{
    QFile input(strSrcPath);
    if (!input.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    {
        return false;
    }
    QSaveFile output(strDstPath);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    {
        return false;
    }
    std::vector<char> buffer(static_cast<std::size_t>(kChunkSize));
    for (;;)
    {
        const qint64 nRead = input.read(buffer.data(), kChunkSize);
        if (nRead == 0)
        {
            break;
        }
        if (nRead < 0 || output.write(buffer.data(), nRead) != nRead)
        {
            return false; // the temporary copy is discarded with the QSaveFile
        }
    }
    return output.commit();
}
} // namespace

bool Common::QStringToQJsonObject(const QString& strText, QJsonObject& jsonObject)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(strText.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
    {
        return false;
    }
    jsonObject = document.object();
    return true;
}

QString Common::QJsonObjectToQString(const QJsonObject& jsonObject)
{
    return QString::fromUtf8(QJsonDocument(jsonObject).toJson(QJsonDocument::Compact));
}

bool Common::WriteFile(const QString& strContent, const QString& strFilePath)
{
    if (strFilePath.isEmpty())
    {
        return false;
    }
    // QSaveFile writes beside the target, syncs and renames over it on commit.
    QSaveFile file(strFilePath);
    if (!file.open(QIODevice::WriteOnly))
    {
        return false;
    }
    const QByteArray content = strContent.toUtf8();
    if (file.write(content) != content.size())
    {
        return false;
    }
    return file.commit();
}

QString Common::HashFile(const QString& strFilePath)
{
    if (!QFileInfo(strFilePath).isFile())
    {
        return QString();
    }
    QFile file(strFilePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    {
        return QString();
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> pContext(EVP_MD_CTX_new(),
                                                                           &EVP_MD_CTX_free);
    if (!pContext || EVP_DigestInit_ex(pContext.get(), EVP_sha256(), nullptr) != 1)
    {
        return QString();
    }
    std::vector<char> buffer(static_cast<std::size_t>(kChunkSize));
    for (;;)
    {
        const qint64 nRead = file.read(buffer.data(), kChunkSize);
        if (nRead == 0)
        {
            break;
        }
        if (nRead < 0 ||
            EVP_DigestUpdate(pContext.get(), buffer.data(), static_cast<std::size_t>(nRead)) != 1)
        {
            return QString();
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigestLength = 0;
    if (EVP_DigestFinal_ex(pContext.get(), digest, &nDigestLength) != 1)
    {
        return QString();
    }
    const QByteArray bytes(reinterpret_cast<const char*>(digest), static_cast<int>(nDigestLength));
    return QString::fromLatin1(bytes.toHex());
}

QString Common::CopyFileToPath(const QString& strSrcPath, const QString& strDstFolder,
                               const QString& strFileName, bool bOverwrite)
{
    const QFileInfo source(strSrcPath);
    // The name may come from a cloud material: it must not lead out of the folder.
    if (!source.isFile() || source.size() <= 0 || !quillon::IsPlainName(strFileName))
    {
        return QString();
    }
    if (strDstFolder.isEmpty() || !QDir().mkpath(strDstFolder))
    {
        return QString();
    }
    const QString strFinalName = FinalFileName(strFileName, source.suffix());
    const QString strDstPath =
        strDstFolder + (EndsWithSeparator(strDstFolder) ? QString() : QStringLiteral("/")) + strFinalName;

    const QFileInfo target(strDstPath);
    if (target.exists())
    {
        if (target.isFile() && target.size() == source.size())
        {
            // A target named by a content hash was written from content with that hash, so an
            // equal size is enough; hashing both again would cost two full reads per texture.
            QString strStem = strFinalName;
            if (!source.suffix().isEmpty())
            {
                strStem.chop(source.suffix().size() + 1);
            }
            if (IsContentHashName(strStem) || SameContent(strSrcPath, strDstPath))
            {
                return strDstPath;
            }
        }
        if (!bOverwrite || !target.isFile())
        {
            return QString();
        }
    }
    return CopyAtomically(strSrcPath, strDstPath) ? strDstPath : QString();
}

QString Common::GetMaterialLocalDir()
{
    QString strFolder = qEnvironmentVariable("MATERIALLIB_LOCAL_DIR");
    if (strFolder.isEmpty())
    {
        strFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                    QStringLiteral("/MaterialLibrary/");
    }
    if (!EndsWithSeparator(strFolder))
    {
        strFolder += QLatin1Char('/');
    }
    return strFolder;
}
