/*
 * Keeps materials as shared, unchanging instances in named libraries: one map leads from library
 * name to library, and in each library another leads from id to instance. Text comes in through
 * the parser, which checks it and builds an instance; the caller then adds that to a library taken
 * from the manager. Changing a library does not raise the notifications of CMaterialLibrary, and
 * no lock is taken, so callers must do both where they need it.
 */
#include "orvane/AppearanceModel.h"

#include <utility>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace kvt
{
namespace
{
// The model speaks the local 8-bit encoding; JSON itself is UTF-8.
QByteArray LocalToUtf8(const String& str)
{
    // The size is passed along so that the text is not cut at an embedded zero byte.
    return QString::fromLocal8Bit(str.data(), static_cast<int>(str.size())).toUtf8();
}

String ToLocal(const QString& str)
{
    // A character that the local encoding lacks does not survive this step; with UTF-8 nothing is
    // lost.
    return str.toLocal8Bit().toStdString();
}
} // namespace

CAppearanceInstance::CAppearanceInstance(String strId, String strName, String strJson)
    : m_strId(std::move(strId))
    , m_strName(std::move(strName))
    , m_strJson(std::move(strJson))
{
}

const String& CAppearanceInstance::GetId() const
{
    return m_strId;
}

const String& CAppearanceInstance::GetName() const
{
    return m_strName;
}

const String& CAppearanceInstance::GetJson() const
{
    return m_strJson;
}

CAppearanceLibrary::CAppearanceLibrary(String strName)
    : m_strName(std::move(strName))
{
}

const String& CAppearanceLibrary::GetName() const
{
    return m_strName;
}

CAppearanceLibrary::const_iterator CAppearanceLibrary::begin() const
{
    return m_mapInstances.cbegin();
}

CAppearanceLibrary::const_iterator CAppearanceLibrary::end() const
{
    return m_mapInstances.cend();
}

std::size_t CAppearanceLibrary::size() const
{
    return m_mapInstances.size();
}

CAppearanceInstancePtr CAppearanceLibrary::FindInstance(const String& strId) const
{
    const auto it = m_mapInstances.find(strId);
    return it == m_mapInstances.end() ? CAppearanceInstancePtr() : it->second;
}

bool CAppearanceLibrary::AddInstance(const CAppearanceInstancePtr& pInstance)
{
    if (!pInstance)
    {
        return false;
    }
    // emplace() leaves an existing entry alone and reports false, so replacing a material takes
    // DeleteInstance() first and then AddInstance() with the new instance.
    return m_mapInstances.emplace(pInstance->GetId(), pInstance).second;
}

bool CAppearanceLibrary::DeleteInstance(const String& strId)
{
    return m_mapInstances.erase(strId) > 0;
}

CAppearanceLibraryPtr CAppearanceLibraryManager::FindUserAppearanceLibrary(const String& strName) const
{
    const auto it = m_mapLibraries.find(strName);
    return it == m_mapLibraries.end() ? CAppearanceLibraryPtr() : it->second;
}

CAppearanceLibraryPtr CAppearanceLibraryManager::AddUserAppearanceLibrary(const String& strName)
{
    // operator[] puts an empty pointer under a new name and the block below fills it, so a second
    // call with the same name returns the same library.
    CAppearanceLibraryPtr& pLibrary = m_mapLibraries[strName];
    if (!pLibrary)
    {
        pLibrary = std::make_shared<CAppearanceLibrary>(strName);
    }
    return pLibrary;
}

bool CAppearanceLibraryManager::RemoveUserAppearanceLibrary(const String& strName)
{
    // Only the map's reference goes; a caller that still holds the pointer keeps the library and
    // its instances.
    return m_mapLibraries.erase(strName) > 0;
}

CMaterialLibrary::CMaterialLibrary() = default;

void CMaterialLibrary::OnMaterialChanged(const std::wstring&)
{
}

void CMaterialLibrary::OnLibraryReloaded(const std::wstring&)
{
}

void CMaterialLibrary::OnMaterialDeleted(const std::wstring&)
{
}

CMaterialLibrary::~CMaterialLibrary() = default;

CAppearanceLibraryManager* CMaterialLibrary::GetMaterialManager()
{
    // The manager is a member, so the pointer is valid only as long as this object lives.
    return &m_libraryManager;
}

String CAppearanceParser::AppearanceToString(const CAppearanceInstancePtr& pInstance)
{
    return pInstance ? pInstance->GetJson() : String();
}

CAppearanceInstancePtr CAppearanceParser::AppearanceFromString(const String& strJson)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(LocalToUtf8(strJson), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
    {
        return CAppearanceInstancePtr();
    }
    const QJsonObject material = document.object();
    const QJsonValue id = material.value(QStringLiteral("id"));
    const QJsonValue name = material.value(QStringLiteral("name"));
    // The id becomes the key in a library, hence it must not be empty; an empty name passes.
    if (!id.isString() || id.toString().isEmpty() || !name.isString())
    {
        return CAppearanceInstancePtr();
    }
    // Written out again from the parsed document, so spacing is dropped and the keys come out in
    // QJsonObject's sorted order; the stored text can differ from the input.
    const QString strCompact = QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    return std::make_shared<CAppearanceInstance>(ToLocal(id.toString()), ToLocal(name.toString()),
                                                 ToLocal(strCompact));
}
} // namespace kvt
