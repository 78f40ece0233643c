// quenlor browse [BRANCH] [--ids]: the address space as an indented tree,
// two spaces per level, leaves before the branches of each level; branch
// names end in "/". Below BRANCH (a dotted path of branch names) if given.
#include <string>
#include <vector>

#include "common/olestr.h"
#include "common/text.h"
#include "tools/quenlor/command.h"
#include "tools/quenlor/session.h"

namespace quenlor::client {

namespace {

class BrowseCommand final : public Command {
public:
    CLI::App *Add(CLI::App &app, const GlobalOptions &global) override
    {
        global_ = &global;
        CLI::App *sub = app.add_subcommand("browse", "The address space as a tree of branches "
                                                     "and leaves");
        sub->add_option("branch", branch_, "Only what is below this branch, such as Demo.Tank");
        sub->add_flag("--ids", ids_, "Print each leaf's full item ID instead of its name");
        return sub;
    }

    int Run() override
    {
        Session session;
        if (!session.Connect(global_->progId)) {
            return kExitFailure;
        }
        browser_ = session.Query<IOPCBrowseServerAddressSpace>(IID_IOPCBrowseServerAddressSpace,
                                                               "IOPCBrowseServerAddressSpace");
        if (!browser_) {
            return kExitFailure;
        }
        out_ = std::make_unique<Output>(global_->json ? Format::Json : Format::Text, stdout);
        bool ok = (branch_.empty() || MoveTo(branch_)) && Walk(0);
        // Released while the session still holds the module.
        browser_.Reset();
        return ok ? kExitSuccess : kExitFailure;
    }

private:
    bool MoveTo(const std::string &path)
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

    bool Names(OPCBROWSETYPE type, std::vector<std::u16string> &names)
    {
        Ref<IEnumString> list;
        HRESULT hr = browser_->BrowseOPCItemIDs(type, ToOle(u""), VT_EMPTY, 0,
                                                reinterpret_cast<LPENUMSTRING *>(list.Out()));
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

    std::string ItemId(const std::u16string &name)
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

    void Print(int depth, const std::u16string &name, const std::string &itemId, bool branch)
    {
        std::string shortName = ToUtf8(name);
        if (out_->format() == Format::Json) {
            out_->Json({{"name", shortName},
                        {"item_id", itemId},
                        {"kind", branch ? "branch" : "leaf"}});
            return;
        }
        std::string line(static_cast<size_t>(depth) * 2, ' ');
        line += branch ? shortName + "/" : (ids_ ? itemId : shortName);
        out_->Text(line);
    }

    bool Walk(int depth)
    {
        std::vector<std::u16string> leaves;
        std::vector<std::u16string> branches;
        if (!Names(OPC_LEAF, leaves) || !Names(OPC_BRANCH, branches)) {
            return false;
        }
        bool ok = true;
        for (const std::u16string &leaf : leaves) {
            std::string id = ItemId(leaf);
            ok = ok && !id.empty();
            Print(depth, leaf, id, false);
        }
        for (const std::u16string &branch : branches) {
            std::string id = ItemId(branch);
            ok = ok && !id.empty();
            Print(depth, branch, id, true);
            HRESULT hr = browser_->ChangeBrowsePosition(OPC_BROWSE_DOWN, ToOle(branch.c_str()));
            if (FAILED(hr)) {
                ReportItemFailure(id, hr);
                ok = false;
                continue;
            }
            ok = Walk(depth + 1) && ok;
            hr = browser_->ChangeBrowsePosition(OPC_BROWSE_UP, ToOle(u""));
            if (FAILED(hr)) {
                ReportFailure("ChangeBrowsePosition(OPC_BROWSE_UP)", hr);
                return false;
            }
        }
        return ok;
    }

    const GlobalOptions *global_ = nullptr;
    std::string branch_;
    bool ids_ = false;
    Ref<IOPCBrowseServerAddressSpace> browser_;
    std::unique_ptr<Output> out_;
};

} // namespace

std::unique_ptr<Command> MakeBrowseCommand()
{
    return std::make_unique<BrowseCommand>();
}

} // namespace quenlor::client
