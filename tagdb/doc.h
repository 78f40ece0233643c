// CDoc: the one document of the module, holding the whole tag database
// (ports and the group tree), and the process-wide objects around it.
//
// The document owns `ports` and `root` with everything below. `theDoc`
// points to the live document (set by the constructor, cleared by the
// destructor). `docLock` guards the shape of the tree: new, open, FindTag,
// CheckTagName and AddTag hold it; none of them re-enters it. New and open
// are refused while OPC clients are connected (the server objects count
// themselves in through NoteServerCreated / NoteServerDestroyed), so readers
// that walk the tree without docLock never see it replaced. docLock is
// declared in tagdb/tag_lock.h.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync.h"
#include "tagdb/object.h"
#include "tagdb/object_list.h"
#include "tagdb/port.h"
#include "tagdb/tag_group.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

class CDoc : public OObject {
public:
    static const ClassRecord Class;
    static constexpr uint16_t kSchema = 3;

    CDoc();
    ~CDoc() override;
    const ClassRecord &GetRuntimeClass() const override { return Class; }
    void Serialize(Archive &ar) override;

    // Empties the database and makes the ports COM1: to COM4:.
    bool OnNewDocument();
    // Replaces the database by the file at `path`. On a malformed file the
    // objects read before the fault stay and the result is false.
    bool OnOpenDocument(std::u16string_view path);
    // Writes the database to `path` (configuration tools).
    bool OnSaveDocument(std::u16string_view path);

    // Reads a configuration image into this document as it is, without the
    // guard, the lock or the completion of the ports.
    bool ReadArchive(std::span<const uint8_t> bytes);
    // The configuration image of this document; false if it cannot be
    // written so that it reads back (a class out of place, nesting too deep).
    bool WriteArchive(std::vector<uint8_t> &bytes);

    // The tag named by `id` (Device.Group.….Tag), or null; `device`, when
    // given, receives the first device whose name matches the first
    // component, even if no tag is found below it.
    OTag *FindTag(std::u16string_view id, OTagGroup **device = nullptr);

    // Persistent, in the order of the class.
    OTagGroup root;
    OwnedList<OPort> ports;
    std::u16string schema2Text;
    std::u16string schema3Text;
    uint16_t headerWord = 1;

    // The schema of the last file read (kSchema until one is read), and the
    // document's own state.
    uint16_t schema = kSchema;
    std::u16string pathName;
    bool modified = false;
    // What was wrong with the file of the last open that failed ("missing",
    // "not a configuration", "truncated at byte 120", ...); empty after a
    // new or an open that succeeded.
    std::string openError;

private:
    void DeleteContents();
};

// The live document, or null.
extern CDoc *theDoc;

// OPC server objects alive in the process; new and open are refused while
// there is one. The server object counts itself in and out.
void NoteServerCreated();
void NoteServerDestroyed();
int ConnectedServerCount();

// The checks before renaming a tag of `tags` to `name`: no ".", no equal
// name ignoring case. A refusal shows its message and gives false.
bool CheckTagName(std::u16string_view name, const OwnedList<OTag> &tags);
// Inserts `tag` into `tags` in ascending name order ignoring case, under the
// same checks. The list takes the tag on success; on a refusal the caller
// keeps it and the list is unchanged.
bool AddTag(std::unique_ptr<OTag> &tag, OwnedList<OTag> &tags);

// The message boxes of the tag database.
inline constexpr std::u16string_view kClientsConnectedMessage =
    u"Cannot change files while OPC Clients are connected to this server.";
inline constexpr std::u16string_view kTagNameDotsMessage = u"Tag Name does not Accept Dots!";
inline constexpr std::u16string_view kTagExistsMessage = u"Tag Already Exist!";

} // namespace quenlor
