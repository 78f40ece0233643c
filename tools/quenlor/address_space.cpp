#include "tools/quenlor/address_space.h"

#include <cstdio>

#include "common/olestr.h"
#include "common/text.h"
#include "tools/quenlor/output.h"

namespace quenlor::client {

bool AddressSpace::Open(ServerConnection &connection)
{
    browser_ = connection.Query<IOPCBrowseServerAddressSpace>(IID_IOPCBrowseServerAddressSpace,
                                                              "IOPCBrowseServerAddressSpace");
    return static_cast<bool>(browser_);
}

bool AddressSpace::MoveTo(const std::string &path)
{
    size_t start = 0;
    for (;;) {
        size_t dot = path.find('.', start);
        std::u16string name = ToUtf16(path.substr(start, dot - start));
        HRESULT hr = browser_->ChangeBrowsePosition(OPC_BROWSE_DOWN, ToOle(name.c_str()));
        if (FAILED(hr)) {
            std::fprintf(stderr, "quenlor: %s: no such branch: %s\n", path.c_str(),
                         ResultText(hr).c_str());
            return false;
        }
        if (dot == std::string::npos) {
            return true;
        }
        start = dot + 1;
    }
}

bool AddressSpace::Down(const std::u16string &name)
{
    HRESULT hr = browser_->ChangeBrowsePosition(OPC_BROWSE_DOWN, ToOle(name.c_str()));
    if (FAILED(hr)) {
        ReportItemFailure(ToUtf8(name), hr);
        return false;
    }
    return true;
}

bool AddressSpace::Up()
{
    HRESULT hr = browser_->ChangeBrowsePosition(OPC_BROWSE_UP, ToOle(u""));
    if (FAILED(hr)) {
        ReportFailure("ChangeBrowsePosition(OPC_BROWSE_UP)", hr);
        return false;
    }
    return true;
}

bool AddressSpace::Names(OPCBROWSETYPE type, std::vector<std::u16string> &names)
{
    Ref<IEnumString> list;
    HRESULT hr = browser_->BrowseOPCItemIDs(type, ToOle(u""), VT_EMPTY, 0,
                                            list.Out());
    if (FAILED(hr)) {
        ReportFailure("BrowseOPCItemIDs", hr);
        return false;
    }
    for (;;) {
        LPOLESTR batch[16] = {};
        ULONG fetched = 0;
        hr = list->Next(16, batch, &fetched);
        if (FAILED(hr)) {
            ReportFailure("IEnumString::Next", hr);
            return false;
        }
        for (ULONG i = 0; i < fetched; ++i) {
            names.emplace_back(OleView(batch[i]));
            CoTaskMemFree(batch[i]);
        }
        if (hr != S_OK) {
            return true;
        }
    }
}

std::string AddressSpace::ItemId(const std::u16string &name)
{
    LPWSTR id = nullptr;
    std::u16string copy = name;
    HRESULT hr = browser_->GetItemID(ToOle(copy.data()), &id);
    if (FAILED(hr)) {
        ReportItemFailure(ToUtf8(name), hr);
        return {};
    }
    std::string text = ToUtf8(OleView(id));
    CoTaskMemFree(id);
    return text;
}

bool AddressSpace::LeafIds(std::vector<std::string> &ids)
{
    std::vector<std::u16string> leaves;
    std::vector<std::u16string> branches;
    if (!Names(OPC_LEAF, leaves) || !Names(OPC_BRANCH, branches)) {
        return false;
    }
    for (const std::u16string &leaf : leaves) {
        std::string id = ItemId(leaf);
        if (id.empty()) {
            return false;
        }
        ids.push_back(id);
    }
    for (const std::u16string &branch : branches) {
        if (!Down(branch)) {
            return false;
        }
        bool ok = LeafIds(ids);
        if (!Up() || !ok) {
            return false;
        }
    }
    return true;
}

} // namespace quenlor::client
