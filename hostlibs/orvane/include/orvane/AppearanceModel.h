#pragma once

// The appearance model: a host project's materials as instances in ordered user libraries.
// Every std::string here is in the local 8-bit encoding (UTF-8 on Linux).

#include "orvane/OrvaneExport.h"

#include <map>
#include <memory>
#include <string>

namespace kvt
{
using String = std::string;

// One material: its id, name and material JSON (an object with a non-empty string "id"
// and a string "name"). Immutable: an edit makes a new instance, so an instance may be read (and
// AppearanceToString called on it) and released on any thread while the library changes.
class ORVANE_EXPORT CAppearanceInstance
{
public:
    CAppearanceInstance(String strId, String strName, String strJson);
    const String& GetId() const;
    const String& GetName() const;
    // The material JSON, compact.
    const String& GetJson() const;

private:
    String m_strId;
    String m_strName;
    String m_strJson;
};

using CAppearanceInstancePtr = std::shared_ptr<CAppearanceInstance>;

// A library of instances keyed by id, iterated in ascending id order.
class ORVANE_EXPORT CAppearanceLibrary
{
public:
    using Map = std::map<String, CAppearanceInstancePtr>;
    using const_iterator = Map::const_iterator;

    explicit CAppearanceLibrary(String strName);
    const String& GetName() const;
    const_iterator begin() const;
    const_iterator end() const;
    std::size_t size() const;
    CAppearanceInstancePtr FindInstance(const String& strId) const;
    // False for a null instance or an id already present (the library keeps its own).
    bool AddInstance(const CAppearanceInstancePtr& pInstance);
    bool DeleteInstance(const String& strId);

private:
    String m_strName;
    Map m_mapInstances;
};

using CAppearanceLibraryPtr = std::shared_ptr<CAppearanceLibrary>;

// The user libraries of a project, by name.
class ORVANE_EXPORT CAppearanceLibraryManager
{
public:
    // The library of that name, or an empty pointer.
    CAppearanceLibraryPtr FindUserAppearanceLibrary(const String& strName) const;
    // The library of that name, created when missing.
    CAppearanceLibraryPtr AddUserAppearanceLibrary(const String& strName);
    bool RemoveUserAppearanceLibrary(const String& strName);

private:
    std::map<String, CAppearanceLibraryPtr> m_mapLibraries;
};

// The host's material library. The host derives from it and learns of changes through
// the virtual operations, in this order.
class ORVANE_EXPORT CMaterialLibrary
{
public:
    CMaterialLibrary();
    // A material was added to or replaced in a project library.
    virtual void OnMaterialChanged(const std::wstring& strMaterialId);
    // A project library was reloaded as a whole (not called by the dialog).
    virtual void OnLibraryReloaded(const std::wstring& strLibraryName);
    // The deletion of a project material was accepted; the host removes it.
    virtual void OnMaterialDeleted(const std::wstring& strMaterialId);
    virtual ~CMaterialLibrary();

    CAppearanceLibraryManager* GetMaterialManager();

    CMaterialLibrary(const CMaterialLibrary&) = delete;
    CMaterialLibrary& operator=(const CMaterialLibrary&) = delete;

private:
    CAppearanceLibraryManager m_libraryManager;
};

// Material JSON to and from instances.
class ORVANE_EXPORT CAppearanceParser
{
public:
    // The instance's material JSON; the empty text for a null instance.
    static String AppearanceToString(const CAppearanceInstancePtr& pInstance);
    // A new instance, or an empty pointer for a text that is no material.
    static CAppearanceInstancePtr AppearanceFromString(const String& strJson);
};
} // namespace kvt
