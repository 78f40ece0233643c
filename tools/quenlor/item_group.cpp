#include "tools/quenlor/item_group.h"

#include "common/olestr.h"
#include "common/text.h"
#include "tools/quenlor/output.h"

namespace quenlor::client {

ItemGroup::~ItemGroup()
{
    if (cookie_ != 0) {
        point_->Unadvise(cookie_);
    }
    point_.Reset();
    group_.Reset();
    if (registered_) {
        connection_.Server()->RemoveGroup(handle_, FALSE);
    }
}

bool ItemGroup::Create(bool active, DWORD rate, const std::vector<std::string> &ids, float deadband)
{
    HRESULT hr = connection_.Server()->AddGroup(
        nullptr, active ? TRUE : FALSE, rate, 1, nullptr, &deadband, LOCALE_SYSTEM_DEFAULT,
        &handle_, &revisedRate_, IID_IOPCItemMgt, group_.OutUnknown());
    registered_ = handle_ != 0;
    if (FAILED(hr)) {
        ReportFailure("AddGroup", hr);
        return false;
    }
    items_.clear();
    for (const std::string &id : ids) {
        items_.push_back(GroupItem{id});
    }
    if (items_.empty()) {
        return true;
    }
    std::vector<std::u16string> wide;
    wide.reserve(items_.size());
    std::vector<OPCITEMDEF> defs(items_.size());
    static char16_t noPath[] = u"";
    for (size_t i = 0; i < items_.size(); ++i) {
        wide.push_back(ToUtf16(items_[i].id));
        defs[i] = OPCITEMDEF{};
        defs[i].szAccessPath = ToOle(noPath);
        defs[i].szItemID = ToOle(wide.back().data());
        defs[i].bActive = TRUE;
        items_[i].client = static_cast<OPCHANDLE>(i + 1);
        defs[i].hClient = items_[i].client;
        defs[i].vtRequestedDataType = VT_EMPTY;
    }
    OPCITEMRESULT *results = nullptr;
    HRESULT *errors = nullptr;
    hr = group_->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &results, &errors);
    if (FAILED(hr)) {
        ReportFailure("AddItems", hr);
        return false;
    }
    for (size_t i = 0; i < items_.size(); ++i) {
        items_[i].added = errors[i];
        if (SUCCEEDED(errors[i])) {
            items_[i].server = results[i].hServer;
            items_[i].canonical = results[i].vtCanonicalDataType;
            items_[i].rights = results[i].dwAccessRights;
        }
        CoTaskMemFree(results[i].pBlob);
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return true;
}

bool ItemGroup::Subscribe(IOPCDataCallback *sink)
{
    Ref<IConnectionPointContainer> container;
    HRESULT hr = group_->QueryInterface(IID_IConnectionPointContainer, container.OutVoid());
    if (FAILED(hr)) {
        ReportFailure("QueryInterface(IConnectionPointContainer)", hr);
        return false;
    }
    Ref<IConnectionPoint> point;
    hr = container->FindConnectionPoint(IID_IOPCDataCallback,
                                        point.Out());
    if (FAILED(hr)) {
        ReportFailure("FindConnectionPoint(IOPCDataCallback)", hr);
        return false;
    }
    hr = point->Advise(sink, &cookie_);
    if (FAILED(hr)) {
        cookie_ = 0;
        ReportFailure("IConnectionPoint::Advise", hr);
        return false;
    }
    point_ = std::move(point);
    return true;
}

Ref<IOPCSyncIO> ItemGroup::SyncIO() const
{
    Ref<IOPCSyncIO> io;
    HRESULT hr = group_->QueryInterface(IID_IOPCSyncIO, io.OutVoid());
    if (FAILED(hr)) {
        ReportFailure("QueryInterface(IOPCSyncIO)", hr);
    }
    return io;
}

} // namespace quenlor::client
