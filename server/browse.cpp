// IOPCBrowseServerAddressSpace of the server object: the tag tree as a
// hierarchical address space, tag groups (devices included) as branches
// and tags as leaves. Browsing only reads the tree.
//
// The browse position is one atomic pointer per server object: a move is
// computed from the position it starts at and stored only if the position
// is still that one, so concurrent moves on one server each take effect
// whole, one after the other.
#include <new>
#include <string>
#include <string_view>

#include "common/olestr.h"
#include "com/outputs.h"
#include "com/task_memory.h"
#include "server/server.h"
#include "server/string_enum.h"
#include "tagdb/tag_group.h"

namespace quenlor {

namespace {

// The child group of `branch` named exactly `name`, first in list order.
OTagGroup *ChildNamed(const OTagGroup &branch, std::u16string_view name)
{
    for (const auto &child : branch.subgroups) {
        if (child->name == name) {
            return child.get();
        }
    }
    return nullptr;
}

} // namespace

HRESULT OServer::QueryOrganization(OPCNAMESPACETYPE *pNameSpaceType)
{
    if (pNameSpaceType == nullptr) {
        return E_INVALIDARG;
    }
    *pNameSpaceType = OPC_NS_HIERARCHIAL;
    return S_OK;
}

HRESULT OServer::ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString)
{
    std::u16string_view name = OleView(szString);
    OTagGroup *from = browsePosition_.load();
    for (;;) {
        if (from == nullptr) {
            return E_FAIL; // no document
        }
        OTagGroup *to = dwBrowseDirection == OPC_BROWSE_UP ? from->parent : ChildNamed(*from, name);
        if (to == nullptr) {
            return dwBrowseDirection == OPC_BROWSE_UP ? E_FAIL : E_INVALIDARG;
        }
        if (browsePosition_.compare_exchange_weak(from, to)) {
            return S_OK;
        }
    }
}

HRESULT OServer::BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR /*szFilterCriteria*/,
                                  VARTYPE /*vtDataTypeFilter*/, DWORD /*dwAccessRightsFilter*/,
                                  LPENUMSTRING *ppIEnumString)
{
    if (ppIEnumString == nullptr) {
        return E_INVALIDARG;
    }
    *ppIEnumString = nullptr;
    OTagGroup *branch = browsePosition_.load();
    if (branch == nullptr) {
        return E_FAIL;
    }
    // No filter is applied: every child branch or every tag is listed.
    return OStringEnum::Make(*branch, static_cast<DWORD>(dwBrowseFilterType), ppIEnumString);
}

HRESULT OServer::GetItemID(LPWSTR szItemDataID, LPWSTR *szItemID)
{
    if (szItemID == nullptr) {
        return E_INVALIDARG;
    }
    *szItemID = nullptr;
    OTagGroup *branch = browsePosition_.load();
    std::u16string_view name = OleView(szItemDataID);
    if (branch == nullptr || name.empty()) {
        return E_INVALIDARG;
    }
    const std::u16string *matched = nullptr;
    if (OTagGroup *child = ChildNamed(*branch, name)) {
        matched = &child->name;
    } else {
        for (const auto &tag : branch->tags) {
            if (tag->name == name) {
                matched = &tag->name;
                break;
            }
        }
    }
    if (matched == nullptr) {
        return E_INVALIDARG;
    }
    try {
        *szItemID = TaskString(branch->GetPrefix() + *matched);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return *szItemID != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT OServer::BrowseAccessPaths(LPCWSTR, LPENUMSTRING *ppIEnumString)
{
    ClearOutputs(ppIEnumString);
    return E_NOTIMPL;
}

} // namespace quenlor
