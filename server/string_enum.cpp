#include "server/string_enum.h"

#include <new>
#include <string>

#include "common/com_api.h"
#include "com/module_lock.h"
#include "com/ref.h"
#include "com/task_memory.h"
#include "tagdb/doc.h"
#include "tagdb/tag_group.h"

namespace quenlor {

namespace {

bool ListsBranches(DWORD filterType)
{
    return filterType == OPC_BRANCH || filterType == OPC_FLAT;
}

} // namespace

OStringEnum::OStringEnum(const OTagGroup &branch, DWORD filterType)
    : branch_(branch), filterType_(filterType)
{
    NoteServerCreated();
    ModuleLockAdd();
}

OStringEnum::~OStringEnum()
{
    NoteServerDestroyed();
    ModuleLockRelease();
}

HRESULT OStringEnum::Make(const OTagGroup &branch, DWORD filterType, IEnumString **out)
{
    *out = nullptr;
    Ref<OStringEnum> made;
    try {
        made = Ref<OStringEnum>::Share(new OStringEnum(branch, filterType));
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    // Held across the query, so that a failed query destroys the object.
    return made->QueryInterface(IID_IEnumString, reinterpret_cast<void **>(out));
}

size_t OStringEnum::ListSize() const
{
    if (ListsBranches(filterType_)) {
        return branch_.subgroups.size();
    }
    if (filterType_ == OPC_LEAF) {
        return branch_.tags.size();
    }
    return 0;
}

const std::u16string &OStringEnum::NameAt(size_t index) const
{
    if (ListsBranches(filterType_)) {
        return branch_.subgroups[index]->name;
    }
    return branch_.tags[index]->name;
}

HRESULT OStringEnum::QueryInterface(REFIID riid, void **ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IEnumString) {
        *ppv = static_cast<IEnumString *>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG OStringEnum::AddRef()
{
    return static_cast<ULONG>(refCount_.fetch_add(1) + 1);
}

ULONG OStringEnum::Release()
{
    LONG count = refCount_.fetch_sub(1) - 1;
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

HRESULT OStringEnum::Next(ULONG celt, LPOLESTR *rgelt, ULONG *pceltFetched)
{
    if (pceltFetched != nullptr) {
        *pceltFetched = 0;
    }
    if (rgelt == nullptr && celt > 0) {
        return E_POINTER;
    }
    platform::Lock hold(mutex_);
    size_t size = ListSize();
    ULONG fetched = 0;
    while (fetched < celt && position_ + fetched < size) {
        LPWSTR copy = TaskString(NameAt(position_ + fetched));
        if (copy == nullptr) {
            // Nothing is handed out and the position stays where it was.
            for (ULONG i = 0; i < fetched; ++i) {
                CoTaskMemFree(rgelt[i]);
                rgelt[i] = nullptr;
            }
            return E_OUTOFMEMORY;
        }
        rgelt[fetched++] = copy;
    }
    position_ += fetched;
    if (pceltFetched != nullptr) {
        *pceltFetched = fetched;
    }
    return fetched == celt ? S_OK : S_FALSE;
}

HRESULT OStringEnum::Skip(ULONG celt)
{
    platform::Lock hold(mutex_);
    size_t size = ListSize();
    size_t left = position_ < size ? size - position_ : 0;
    if (celt > left) {
        position_ = size;
        return S_FALSE;
    }
    position_ += celt;
    return S_OK;
}

HRESULT OStringEnum::Reset()
{
    platform::Lock hold(mutex_);
    position_ = 0;
    return S_OK;
}

HRESULT OStringEnum::Clone(IEnumString **ppenum)
{
    if (ppenum == nullptr) {
        return E_POINTER;
    }
    // A clone starts at the first entry, not at this enumerator's position.
    return Make(branch_, filterType_, ppenum);
}

} // namespace quenlor
