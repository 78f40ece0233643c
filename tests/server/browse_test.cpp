#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "com/module_lock.h"
#include "server/server.h"
#include "tagdb/doc.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"

namespace quenlor {
namespace {

using testing::As;
using Names = std::vector<std::u16string>;

constexpr OPCBROWSEDIRECTION kUp = OPC_BROWSE_UP;
constexpr OPCBROWSEDIRECTION kDown = OPC_BROWSE_DOWN;
constexpr OPCBROWSEDIRECTION kTo = OPC_BROWSE_TO;

// Root: tag Speed; devices Line1 (tags Speed, Flow; groups Pump with tag
// Rate, Valve) and Line2.
class BrowseTest : public ::testing::Test {
protected:
    BrowseTest()
    {
        document.AddTag(&document.doc().root, u"Speed", kRegInput, 0);
        ODevice *line1 = document.AddDevice(u"Line1");
        document.AddTag(line1, u"Speed", kRegInput, 1);
        document.AddTag(line1, u"Flow", kRegInput, 2);
        OTagGroup *pump = AddGroup(line1, u"Pump");
        document.AddTag(pump, u"Rate", kRegOutput, 3);
        AddGroup(line1, u"Valve");
        document.AddDevice(u"Line2");
        document.Resolve();
    }

    OTagGroup *AddGroup(OTagGroup *parent, const std::u16string &name)
    {
        auto group = std::make_unique<OTagGroup>();
        group->name = name;
        group->parent = parent;
        OTagGroup *raw = group.get();
        parent->subgroups.push_back(std::move(group));
        return raw;
    }

    static Ref<IOPCBrowseServerAddressSpace> MakeBrowser()
    {
        return testing::As<IOPCBrowseServerAddressSpace>(testing::MakeServer(), 
            IID_IOPCBrowseServerAddressSpace);
    }

    static HRESULT Move(IOPCBrowseServerAddressSpace *browser, OPCBROWSEDIRECTION direction,
                        const char16_t *name = u"")
    {
        return browser->ChangeBrowsePosition(direction, ToOle(name));
    }

    static Ref<IEnumString> Browse(IOPCBrowseServerAddressSpace *browser, DWORD type,
                                      const char16_t *criteria = u"", VARTYPE vt = VT_EMPTY,
                                      DWORD rights = 0)
    {
        Ref<IEnumString> names;
        EXPECT_EQ(browser->BrowseOPCItemIDs(static_cast<OPCBROWSETYPE>(type), ToOle(criteria), vt,
                                            rights, names.Out()),
                  S_OK);
        return names;
    }

    // Every name from the enumerator's position on, fetched one at a time.
    static Names Drain(IEnumString *names)
    {
        Names all;
        for (;;) {
            LPOLESTR name = nullptr;
            ULONG fetched = 7;
            HRESULT hr = names->Next(1, &name, &fetched);
            if (hr != S_OK) {
                EXPECT_EQ(hr, S_FALSE);
                EXPECT_EQ(fetched, 0u);
                return all;
            }
            EXPECT_EQ(fetched, 1u);
            all.emplace_back(OleView(name));
            CoTaskMemFree(name);
        }
    }

    static Names List(IOPCBrowseServerAddressSpace *browser, DWORD type)
    {
        return Drain(Browse(browser, type).get());
    }

    static std::u16string ItemId(IOPCBrowseServerAddressSpace *browser, const char16_t *name,
                                 HRESULT expected = S_OK)
    {
        LPWSTR id = reinterpret_cast<LPWSTR>(1);
        EXPECT_EQ(browser->GetItemID(ToOle(const_cast<char16_t *>(name)), &id), expected)
            << ToUtf8(name);
        std::u16string text(OleView(id));
        if (expected != S_OK) {
            EXPECT_EQ(id, nullptr);
        }
        CoTaskMemFree(id);
        return text;
    }

    testing::TestDocument document;
};

TEST_F(BrowseTest, IsHierarchicalAndHasNoAccessPaths)
{
    Ref<IOPCBrowseServerAddressSpace> browser = MakeBrowser();
    OPCNAMESPACETYPE type = OPC_NS_FLAT;
    EXPECT_EQ(browser->QueryOrganization(&type), S_OK);
    EXPECT_EQ(type, OPC_NS_HIERARCHIAL);
    EXPECT_EQ(browser->QueryOrganization(nullptr), E_INVALIDARG);
    LPENUMSTRING paths = reinterpret_cast<LPENUMSTRING>(1);
    EXPECT_EQ(browser->BrowseAccessPaths(ToOle(u"Line1.Speed"), &paths), E_NOTIMPL);
    EXPECT_EQ(paths, nullptr);
}

TEST_F(BrowseTest, MovesDownAndUpButNotAboveTheRoot)
{
    Ref<IOPCBrowseServerAddressSpace> browser = MakeBrowser();
    EXPECT_EQ(Move(browser.get(), kUp), E_FAIL);
    EXPECT_EQ(List(browser.get(), OPC_BRANCH), (Names{u"Line1", u"Line2"}));

    ASSERT_EQ(Move(browser.get(), kDown, u"Line1"), S_OK);
    EXPECT_EQ(List(browser.get(), OPC_BRANCH), (Names{u"Pump", u"Valve"}));
    ASSERT_EQ(Move(browser.get(), kDown, u"Pump"), S_OK);
    EXPECT_EQ(List(browser.get(), OPC_LEAF), (Names{u"Rate"}));
    // UP ignores its string.
    EXPECT_EQ(Move(browser.get(), kUp, u"Line2"), S_OK);
    EXPECT_EQ(Move(browser.get(), kUp), S_OK);
    EXPECT_EQ(List(browser.get(), OPC_BRANCH), (Names{u"Line1", u"Line2"}));
    EXPECT_EQ(Move(browser.get(), kUp), E_FAIL);
}

TEST_F(BrowseTest, DownAndToTakeOnlyTheExactNameOfAChild)
{
    Ref<IOPCBrowseServerAddressSpace> browser = MakeBrowser();
    struct Case {
        OPCBROWSEDIRECTION direction;
        const char16_t *name;
    };
    const Case refused[] = {
        {kTo, u"Line1.Pump"}, // a full item ID is not a child's name
        {kDown, u"Line1.Pump"},
        {kDown, u"line1"}, // names compare with case
        {kTo, u"LINE1"},
        {kDown, u"Line1 "},
        {kDown, u""},
        {kDown, u"Pump"}, // a grandchild
        {kDown, u"Speed"}, // a leaf
    };
    for (const Case &c : refused) {
        EXPECT_EQ(Move(browser.get(), c.direction, c.name), E_INVALIDARG) << ToUtf8(c.name);
        EXPECT_EQ(browser->ChangeBrowsePosition(kDown, nullptr), E_INVALIDARG);
        // A refused move leaves the position where it was.
        EXPECT_EQ(List(browser.get(), OPC_BRANCH), (Names{u"Line1", u"Line2"}));
    }
    // TO and any other direction move to a child like DOWN.
    EXPECT_EQ(Move(browser.get(), kTo, u"Line1"), S_OK);
    EXPECT_EQ(Move(browser.get(), static_cast<OPCBROWSEDIRECTION>(9), u"Pump"), S_OK);
    EXPECT_EQ(ItemId(browser.get(), u"Rate"), u"Line1.Pump.Rate");
}

TEST_F(BrowseTest, ListsChildGroupsOrTagsByShortNameWhateverTheFilters)
{
    Ref<IOPCBrowseServerAddressSpace> browser = MakeBrowser();
    EXPECT_EQ(List(browser.get(), OPC_LEAF), (Names{u"Speed"}));
    // FLAT lists the child branches too, not a flat list of item IDs.
    EXPECT_EQ(List(browser.get(), OPC_FLAT), (Names{u"Line1", u"Line2"}));
    EXPECT_TRUE(List(browser.get(), 7).empty());
    EXPECT_TRUE(List(browser.get(), 0).empty());

    ASSERT_EQ(Move(browser.get(), kDown, u"Line1"), S_OK);
    // Criteria, data type and access rights filters are not applied.
    EXPECT_EQ(Drain(Browse(browser.get(), OPC_LEAF, u"Zz*", VT_BSTR, OPC_WRITEABLE).get()),
              (Names{u"Speed", u"Flow"}));
    EXPECT_EQ(Drain(Browse(browser.get(), OPC_BRANCH, u"[", VT_BOOL, 0).get()),
              (Names{u"Pump", u"Valve"}));
    ASSERT_EQ(Move(browser.get(), kUp), S_OK);
    ASSERT_EQ(Move(browser.get(), kDown, u"Line2"), S_OK);
    EXPECT_TRUE(List(browser.get(), OPC_BRANCH).empty());
    EXPECT_TRUE(List(browser.get(), OPC_LEAF).empty());

    EXPECT_EQ(browser->BrowseOPCItemIDs(OPC_BRANCH, nullptr, VT_EMPTY, 0, nullptr), E_INVALIDARG);
}

TEST_F(BrowseTest, EnumeratorStepsSkipsResetsAndClonesFromTheStart)
{
    Ref<IOPCBrowseServerAddressSpace> browser = MakeBrowser();
    ASSERT_EQ(Move(browser.get(), kDown, u"Line1"), S_OK);
    AddGroup(document.doc().root.subgroups[0], u"Motor"); // three branches
    Ref<IEnumString> names = Browse(browser.get(), OPC_BRANCH);

    // More asked for than remain: what there is, and S_FALSE.
    LPOLESTR got[10] = {};
    ULONG fetched = 0;
    ASSERT_EQ(names->Next(10, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    Names first;
    for (ULONG i = 0; i < fetched; ++i) {
        first.emplace_back(OleView(got[i]));
        CoTaskMemFree(got[i]);
    }
    EXPECT_EQ(first, (Names{u"Pump", u"Valve", u"Motor"}));
    EXPECT_EQ(names->Next(10, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    ASSERT_EQ(names->Reset(), S_OK);
    EXPECT_EQ(names->Skip(1), S_OK);
    EXPECT_EQ(Drain(names.get()), (Names{u"Valve", u"Motor"}));
    names->Reset();
    EXPECT_EQ(names->Skip(2), S_OK);
    EXPECT_EQ(names->Skip(2), S_FALSE);
    EXPECT_TRUE(Drain(names.get()).empty());
    names->Reset();
    EXPECT_EQ(names->Skip(4), S_FALSE);
    EXPECT_TRUE(Drain(names.get()).empty());

    // Exactly as many as asked: S_OK, the count optional for one name.
    names->Reset();
    ASSERT_EQ(names->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(OleView(got[0]), u"Pump");
    CoTaskMemFree(got[0]);
    EXPECT_EQ(names->Next(1, nullptr, &fetched), E_POINTER);

    // A clone starts at the first name; the original keeps its place.
    Ref<IEnumString> clone;
    ASSERT_EQ(names->Clone(clone.Out()), S_OK);
    EXPECT_EQ(Drain(clone.get()), (Names{u"Pump", u"Valve", u"Motor"}));
    EXPECT_EQ(Drain(names.get()), (Names{u"Valve", u"Motor"}));
    EXPECT_EQ(names->Clone(nullptr), E_POINTER);

    // The enumerator keeps its branch when the server's position moves on.
    names->Reset();
    ASSERT_EQ(Move(browser.get(), kUp), S_OK);
    EXPECT_EQ(Drain(names.get()), (Names{u"Pump", u"Valve", u"Motor"}));
}

TEST_F(BrowseTest, EnumeratorOutlivesItsServerAndKeepsTheModuleAndTheTreeInUse)
{
    int32_t locks = ModuleLockCount();
    Ref<IEnumString> names;
    {
        Ref<IOPCBrowseServerAddressSpace> browser = MakeBrowser();
        ASSERT_EQ(Move(browser.get(), kDown, u"Line1"), S_OK);
        names = Browse(browser.get(), OPC_LEAF);
    }
    EXPECT_EQ(ModuleLockCount(), locks + 1);
    // The configuration cannot be replaced while the enumerator walks it.
    EXPECT_GT(ConnectedServerCount(), 0);
    EXPECT_EQ(Drain(names.get()), (Names{u"Speed", u"Flow"}));
    names.Reset();
    EXPECT_EQ(ModuleLockCount(), locks);
    EXPECT_EQ(ConnectedServerCount(), 0);
}

TEST_F(BrowseTest, ItemIdsOfLeavesAndBranchesBelowThePosition)
{
    Ref<IOPCBrowseServerAddressSpace> browser = MakeBrowser();
    EXPECT_EQ(ItemId(browser.get(), u"Speed"), u"Speed");
    EXPECT_EQ(ItemId(browser.get(), u"Line1"), u"Line1");
    ItemId(browser.get(), u"", E_INVALIDARG);
    ItemId(browser.get(), nullptr, E_INVALIDARG);
    ItemId(browser.get(), u"Flow", E_INVALIDARG); // not at this level
    ItemId(browser.get(), u"line1", E_INVALIDARG);
    EXPECT_EQ(browser->GetItemID(ToOle(const_cast<char16_t *>(u"Speed")), nullptr), E_INVALIDARG);

    ASSERT_EQ(Move(browser.get(), kDown, u"Line1"), S_OK);
    EXPECT_EQ(ItemId(browser.get(), u"Speed"), u"Line1.Speed");
    EXPECT_EQ(ItemId(browser.get(), u"Pump"), u"Line1.Pump");
    ItemId(browser.get(), u"Line1.Speed", E_INVALIDARG);
    ItemId(browser.get(), u"", E_INVALIDARG); // never the position itself
    ASSERT_EQ(Move(browser.get(), kDown, u"Pump"), S_OK);
    EXPECT_EQ(ItemId(browser.get(), u"Rate"), u"Line1.Pump.Rate");
}

TEST_F(BrowseTest, ABranchAndALeafOfOneNameGiveTheBranch)
{
    ODevice *line1 = static_cast<ODevice *>(document.doc().root.subgroups[0]);
    document.AddTag(line1, u"Valve", kCoilOutput, 9, VT_BOOL);
    Ref<IOPCBrowseServerAddressSpace> browser = MakeBrowser();
    ASSERT_EQ(Move(browser.get(), kDown, u"Line1"), S_OK);
    EXPECT_EQ(ItemId(browser.get(), u"Valve"), u"Line1.Valve");
    ASSERT_EQ(Move(browser.get(), kDown, u"Valve"), S_OK); // it was the branch
    EXPECT_TRUE(List(browser.get(), OPC_LEAF).empty());
}

TEST_F(BrowseTest, EachServerObjectHasItsOwnPosition)
{
    Ref<IOPCBrowseServerAddressSpace> a = MakeBrowser();
    Ref<IOPCBrowseServerAddressSpace> b = MakeBrowser();
    ASSERT_EQ(Move(a.get(), kDown, u"Line1"), S_OK);
    EXPECT_EQ(ItemId(a.get(), u"Speed"), u"Line1.Speed");
    EXPECT_EQ(ItemId(b.get(), u"Speed"), u"Speed");
    EXPECT_EQ(Move(b.get(), kUp), E_FAIL);
}

TEST_F(BrowseTest, ConcurrentMovesOnOneServerEachTakeEffectWhole)
{
    Ref<IOPCBrowseServerAddressSpace> browser = MakeBrowser();
    // Only one thread at a time can be below the root (Line1 has no child
    // Line1), and only that thread moves up again; a lost or torn move
    // would leave an UP that fails or a position off the root.
    std::atomic<int> failedUps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (Move(browser.get(), kDown, u"Line1") == S_OK &&
                    Move(browser.get(), kUp) != S_OK) {
                    ++failedUps;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failedUps.load(), 0);
    EXPECT_EQ(Move(browser.get(), kUp), E_FAIL);
}

} // namespace
} // namespace quenlor
