/*
 * Keeps the tile size, sort order and recently used keys in memory and mirrors them to an INI file
 * when one is given. The constructor cleans what it reads, and the setters and MarkUsed call Save
 * only when something changed. The recent list holds the order and the hash is its index from key
 * to position, so a change to the list must be followed by IndexRecent before ranks are read.
 */
#include "ViewPreferences.h"

#include <algorithm>

#include <QDir>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcViewPreferences, "materiallib.view.preferences")

namespace ml::view
{
namespace
{
const QString kTileSizeKey = QStringLiteral("tiles/size");
const QString kSortKey = QStringLiteral("tiles/sort");
const QString kRecentKey = QStringLiteral("recent/materials");
// A sort order number the view offers at most.
constexpr int kMaxSortOrder = 16;
} // namespace

CViewPreferences::CViewPreferences(const QString& strFile)
{
    if (strFile.isEmpty())
    {
        return;
    }
    m_pSettings = new QSettings(strFile, QSettings::IniFormat);
    // The default serves a missing entry only: text that is no number reads as 0 and becomes 64.
    m_nTileSize = Stepped(m_pSettings->value(kTileSizeKey, kDefaultTileSize).toInt());
    const int nSort = m_pSettings->value(kSortKey, 0).toInt();
    m_nSortOrder = nSort >= 0 && nSort <= kMaxSortOrder ? nSort : 0;
    // Whatever another program left there: texts only, each once, bounded.
    const QStringList listStored = m_pSettings->value(kRecentKey).toStringList();
    for (const QString& strKey : listStored)
    {
        if (m_listRecent.size() >= kMaxRecent)
        {
            break;
        }
        // A key without the line break between library and id cannot name a material and is
        // dropped.
        if (strKey.contains(QLatin1Char('\n')) && !m_listRecent.contains(strKey))
        {
            m_listRecent << strKey;
        }
    }
    IndexRecent();
}

CViewPreferences::~CViewPreferences()
{
    delete m_pSettings;
}

QString CViewPreferences::DefaultFile()
{
    const QString strFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return strFolder.isEmpty() ? QString() : QDir(strFolder).filePath(QStringLiteral("view.ini"));
}

int CViewPreferences::Stepped(int nSize)
{
    // Rounds to the nearest step counted from 64: 103 gives (39 + 8) / 16 = 2 steps, so 96, and
    // 104 gives 48 / 16 = 3 steps, so 112.
    const int nStepped =
        kMinTileSize + (std::clamp(nSize, kMinTileSize, kMaxTileSize) - kMinTileSize + kTileSizeStep / 2) /
                           kTileSizeStep * kTileSizeStep;
    // The range of 128 is eight whole steps; the cap matters once the constants no longer divide
    // evenly.
    return std::min(nStepped, kMaxTileSize);
}

int CViewPreferences::SetTileSize(int nSize)
{
    const int nTaken = Stepped(nSize);
    if (nTaken != m_nTileSize)
    {
        m_nTileSize = nTaken;
        Save();
    }
    return m_nTileSize;
}

void CViewPreferences::SetSortOrder(int nOrder)
{
    if (nOrder != m_nSortOrder && nOrder >= 0 && nOrder <= kMaxSortOrder)
    {
        m_nSortOrder = nOrder;
        Save();
    }
}

void CViewPreferences::MarkUsed(const QString& strKey)
{
    // Using the same material again changes no rank, so the file is not written.
    if (!m_listRecent.isEmpty() && m_listRecent.first() == strKey)
    {
        return;
    }
    // Removed before it is prepended, so that a key stands in the list once and its rank is
    // unambiguous.
    m_listRecent.removeOne(strKey);
    m_listRecent.prepend(strKey);
    while (m_listRecent.size() > kMaxRecent)
    {
        m_listRecent.removeLast();
    }
    IndexRecent();
    Save();
}

void CViewPreferences::IndexRecent()
{
    m_hashRecent.clear();
    for (int i = 0; i < m_listRecent.size(); ++i)
    {
        m_hashRecent.insert(m_listRecent.at(i), i);
    }
}

void CViewPreferences::Save()
{
    if (!m_pSettings)
    {
        return;
    }
    m_pSettings->setValue(kTileSizeKey, m_nTileSize);
    m_pSettings->setValue(kSortKey, m_nSortOrder);
    m_pSettings->setValue(kRecentKey, m_listRecent);
    // Writes now instead of at destruction, and makes the status below tell of this write.
    m_pSettings->sync();
    if (m_pSettings->status() != QSettings::NoError && !m_bWarned)
    {
        m_bWarned = true;
        qCWarning(lcViewPreferences) << "cannot keep the view's settings in" << m_pSettings->fileName();
    }
}
} // namespace ml::view
