// quenlor browse [BRANCH] [--ids]: the address space as an indented tree,
// two spaces per level, leaves before the branches of each level; branch
// names end in "/". Below BRANCH (a dotted path of branch names) if given.
#include <string>
#include <vector>

#include "common/olestr.h"
#include "common/text.h"
#include "tools/quenlor/address_space.h"
#include "tools/quenlor/command.h"
#include "tools/quenlor/server_connection.h"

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
        ServerConnection connection;
        if (!connection.Connect(global_->progId)) {
            return kExitFailure;
        }
        if (!space_.Open(connection)) {
            return kExitFailure;
        }
        out_ = std::make_unique<Output>(global_->json ? Format::Json : Format::Text, stdout);
        bool ok = (branch_.empty() || space_.MoveTo(branch_)) && Walk(0);
        if (ok && printed_ == 0 && out_->format() == Format::Text) {
            out_->Text(branch_.empty() ? "The address space is empty."
                                       : "Nothing below " + branch_ + ".");
        }
        // Released while the connection still holds the module.
        space_.Close();
        return ok ? kExitSuccess : kExitFailure;
    }

private:
    void Print(int depth, const std::u16string &name, const std::string &itemId, bool branch)
    {
        std::string shortName = ToUtf8(name);
        ++printed_;
        if (out_->format() == Format::Json) {
            out_->Json(
                {{"name", shortName}, {"item_id", itemId}, {"kind", branch ? "branch" : "leaf"}});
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
        if (!space_.Names(OPC_LEAF, leaves) || !space_.Names(OPC_BRANCH, branches)) {
            return false;
        }
        bool ok = true;
        for (const std::u16string &leaf : leaves) {
            std::string id = space_.ItemId(leaf);
            ok = ok && !id.empty();
            Print(depth, leaf, id, false);
        }
        for (const std::u16string &branch : branches) {
            std::string id = space_.ItemId(branch);
            ok = ok && !id.empty();
            Print(depth, branch, id, true);
            if (!space_.Down(branch)) {
                ok = false;
                continue;
            }
            ok = Walk(depth + 1) && ok;
            if (!space_.Up()) {
                return false;
            }
        }
        return ok;
    }

    const GlobalOptions *global_ = nullptr;
    std::string branch_;
    bool ids_ = false;
    size_t printed_ = 0;
    AddressSpace space_;
    std::unique_ptr<Output> out_;
};

} // namespace

std::unique_ptr<Command> MakeBrowseCommand()
{
    return std::make_unique<BrowseCommand>();
}

} // namespace quenlor::client
