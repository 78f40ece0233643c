/*
 * Checks by counting that Ref and TaskPtr give up what they hold exactly once. The Ref tests keep
 * Counted objects on the stack, hand them over with one reference through Adoptable and compare
 * the count after each operation. The TaskPtr test counts calls of its clearing function instead.
 * Inner scopes end before the final checks, so that the destructors have run by then.
 */
#include "com/ref.h"

#include <gtest/gtest.h>

#include <utility>

#include "com/task_memory.h"
#include "common/com_api.h"
#include "common/olestr.h"
#include "common/ole_interfaces.h"

namespace quenlor {
namespace {

// An object that counts its references and offers only IUnknown.
class Counted final : public IUnknown {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override
    {
        *ppv = nullptr;
        // The output is already null when another interface is refused; the Query test uses this
        // as its failing case.
        if (riid != IID_IUnknown) {
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IUnknown *>(this);
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    // Does not delete at zero, as the object lives on the stack, so a test can still read the
    // count afterwards.
    STDMETHOD_(ULONG, Release)() override { return --refs; }

    ULONG refs = 0;
};

// An object handed out with one reference, as a factory or a query does.
Counted *Adoptable(Counted &object)
{
    object.AddRef();
    return &object;
}

TEST(Ref, AdoptsSharesCopiesAndMovesWithTheRightCounts)
{
    Counted object;
    {
        // Adopting takes over the reference that Adoptable added, so the count stays 1, whereas
        // Share adds one.
        Ref<Counted> adopted(Adoptable(object));
        EXPECT_EQ(object.refs, 1u);
        Ref<Counted> shared = Ref<Counted>::Share(&object);
        EXPECT_EQ(object.refs, 2u);
        Ref<Counted> copy(adopted);
        EXPECT_EQ(object.refs, 3u);
        Ref<Counted> moved(std::move(copy));
        EXPECT_EQ(object.refs, 3u);
        EXPECT_FALSE(copy);
        EXPECT_EQ(moved.get(), &object);
        const Ref<Counted> &alias = moved;
        moved = alias; // assigning itself keeps the reference
        EXPECT_EQ(object.refs, 3u);
        // The target drops its own reference and takes over the source's, so 3 becomes 2: one each
        // for adopted and shared.
        shared = std::move(moved);
        EXPECT_EQ(object.refs, 2u);
    }
    EXPECT_EQ(object.refs, 0u);
}

TEST(Ref, AssigningOverReleasesTheOldObjectAndHoldsTheNew)
{
    Counted first;
    Counted second;
    Ref<Counted> a(Adoptable(first));
    Ref<Counted> b(Adoptable(second));
    a = b;
    EXPECT_EQ(first.refs, 0u);
    EXPECT_EQ(second.refs, 2u);
    b.Reset();
    EXPECT_EQ(second.refs, 1u);
    EXPECT_FALSE(b);
}

TEST(Ref, OutReleasesWhatWasHeldAndAdoptsTheCalleesReference)
{
    Counted first;
    Counted second;
    Ref<IUnknown> held(Adoptable(first));
    *held.Out() = Adoptable(second);
    EXPECT_EQ(first.refs, 0u);
    EXPECT_EQ(second.refs, 1u);
    // Starts with a count of 1. Keeping the old reference beside the query's would give 2.
    EXPECT_EQ(second.QueryInterface(IID_IUnknown, held.OutVoid()), S_OK);
    EXPECT_EQ(second.refs, 1u); // the old reference went, the query's came
}

TEST(Ref, DetachHandsTheReferenceOnAndShareOfNullHoldsNothing)
{
    Counted object;
    IUnknown *handed = nullptr;
    {
        Ref<IUnknown> held(Adoptable(object));
        handed = held.Detach();
        EXPECT_FALSE(held);
    }
    EXPECT_EQ(handed, static_cast<IUnknown *>(&object));
    // The emptied Ref released nothing at the end of its scope, so this reference now belongs to
    // the raw pointer.
    EXPECT_EQ(object.refs, 1u);
    EXPECT_FALSE(Ref<IUnknown>::Share(nullptr));
}

TEST(Ref, QueryGivesAReferenceOfItsOwnOrLeavesTheTargetEmpty)
{
    Counted object;
    Ref<IUnknown> held(Adoptable(object));
    Ref<IUnknown> other;
    EXPECT_EQ(held.Query(IID_IUnknown, other), S_OK);
    EXPECT_EQ(object.refs, 2u);
    // The target still holds the first query's reference. The failing query drops it, taking the
    // count from 2 to 1.
    EXPECT_EQ(held.Query(IID_IDataObject, other), E_NOINTERFACE);
    EXPECT_FALSE(other);
    EXPECT_EQ(object.refs, 1u);
}

// At namespace scope because CountClear is a plain function with no state of its own; the test
// resets it first.
int clears = 0;
void CountClear(VARIANT &value)
{
    ++clears;
    VariantClear(&value);
}

// The string is an allocation of its own, so freeing the block alone would leak it.
VARIANT *TaskVariant()
{
    auto *value = static_cast<VARIANT *>(CoTaskMemAlloc(sizeof(VARIANT)));
    VariantInit(value);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(OLESTR("owned"));
    return value;
}

TEST(TaskPtr, ClearsAndFreesItsBlockUnlessDetached)
{
    clears = 0;
    {
        TaskPtr<VARIANT, CountClear> block(TaskVariant());
        *block.Out() = TaskVariant(); // the first block goes here
        EXPECT_EQ(clears, 1);
    }
    // One clear for the block replaced through Out, one for its successor when the scope ended.
    EXPECT_EQ(clears, 2);
    VARIANT *handed = nullptr;
    {
        TaskPtr<VARIANT, CountClear> block(TaskVariant());
        handed = block.Detach();
    }
    EXPECT_EQ(clears, 2);
    ASSERT_NE(handed, nullptr);
    EXPECT_EQ(handed->vt, VT_BSTR);
    // After Detach the test owns both allocations. The string goes first, while the block that
    // points to it still exists.
    VariantClear(handed);
    CoTaskMemFree(handed);
}

} // namespace
} // namespace quenlor
