#include "tagdb/doc.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "platform/module.h"
#include "tagdb/archive.h"

namespace quenlor {

CDoc *theDoc = nullptr;

namespace {

std::atomic<int> connectedServers{0};

constexpr std::u16string_view kCaption = u"Quenlor";

bool ClientsConnected()
{
    if (ConnectedServerCount() == 0) {
        return false;
    }
    platform::ShowMessageBox(kClientsConnectedMessage, kCaption,
                             platform::kMbOk | platform::kMbIconExclamation);
    return true;
}

std::u16string PortName(int n, bool colon)
{
    std::u16string name = u"COM";
    for (char c : std::to_string(n)) {
        name += static_cast<char16_t>(c);
    }
    if (colon) {
        name += u':';
    }
    return name;
}

// Appends a default port; a port that cannot be allocated is left out.
void AppendPort(OwnedList<OPort> &ports, std::u16string name)
{
    std::unique_ptr<OPort> port(new (std::nothrow) OPort);
    if (port) {
        port->name = std::move(name);
        ports.push_back(std::move(port));
    }
}

// Only a regular file is read: a device or pipe could be endless. The
// buffer is not cleared first: the read overwrites every byte of it, and
// clearing megabytes costs as much as the read itself. On failure `why`
// says what is wrong with the file.
bool ReadWholeFile(std::u16string_view path, std::unique_ptr<uint8_t[]> &bytes, size_t &length,
                   std::string &why)
{
    std::filesystem::path file(path);
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        why = "missing";
        return false;
    }
    if (error) {
        why = "cannot be read: " + error.message();
        return false;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        why = "not a regular file";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = "cannot be opened";
        return false;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0) {
        why = "cannot be read";
        return false;
    }
    length = static_cast<size_t>(size);
    bytes = std::make_unique_for_overwrite<uint8_t[]>(length);
    in.read(reinterpret_cast<char *>(bytes.get()), size);
    if (in.gcount() != size) {
        why = "cannot be read";
        return false;
    }
    return true;
}

// What is wrong with `bytes`, whose reading into a document failed as `ar`
// tells.
std::string DescribeBadFile(std::span<const uint8_t> bytes, const Archive &ar)
{
    if (bytes.empty()) {
        return "empty";
    }
    Archive head = Archive::ForReading(bytes);
    head.SerializeClass(CDoc::Class);
    if (!head.ok()) {
        return "not a configuration";
    }
    if (ar.ranOut()) {
        return "truncated at byte " + std::to_string(bytes.size());
    }
    return "malformed at byte " + std::to_string(ar.failedAt());
}

} // namespace

void NoteServerCreated()
{
    connectedServers.fetch_add(1);
}
void NoteServerDestroyed()
{
    connectedServers.fetch_sub(1);
}
int ConnectedServerCount()
{
    return connectedServers.load();
}

CDoc::CDoc()
{
    theDoc = this;
}

CDoc::~CDoc()
{
    DeleteContents();
    if (theDoc == this) {
        theDoc = nullptr;
    }
}

void CDoc::DeleteContents()
{
    root.subgroups.clear();
    root.tags.clear();
    ports.clear();
}

void CDoc::Serialize(Archive &ar)
{
    // Tags read take their device as they are appended (OTagGroup); only a
    // tree that held groups or tags before the read needs the walk.
    const bool hadGroups = !root.tags.empty() || !root.subgroups.empty();
    uint16_t stored = kSchema;
    ar.SerializeClass(Class, &stored);
    if (!ar.ok()) {
        return;
    }
    if (ar.IsLoading()) {
        schema = stored;
    }
    ar.Word(headerWord);
    SerializeList(ar, ports, OPort::Class);
    if (ar.ok()) {
        ar.SerializeClass(OTagGroup::Class);
        root.Serialize(ar);
    }
    if (ar.ok() && (ar.IsStoring() || stored >= 2)) {
        ar.Text(schema2Text);
    }
    if (ar.ok() && (ar.IsStoring() || stored >= 3)) {
        ar.Text(schema3Text);
    }
    if (ar.IsLoading()) {
        // Also after a failure: the devices and tags that stay must know
        // their port and their device.
        ResolveDevicePorts(root, ports);
        if (hadGroups) {
            ResolveTagDevices(root);
        }
    }
}

bool CDoc::ReadArchive(std::span<const uint8_t> bytes)
{
    Archive ar = Archive::ForReading(bytes);
    Serialize(ar);
    if (!ar.ok()) {
        openError = DescribeBadFile(bytes, ar);
    }
    return ar.ok();
}

bool CDoc::WriteArchive(std::vector<uint8_t> &bytes)
{
    Archive ar = Archive::ForWriting();
    // Readers of the older tag schema load every file that needs no tag option.
    if (!AnyTagUsesOptions(root)) {
        ar.WriteSchema(OModbusTag::Class, OModbusTag::kSchemaWithoutOptions);
    }
    Serialize(ar);
    bytes = ar.TakeBytes();
    return ar.ok();
}

bool CDoc::OnNewDocument()
{
    if (ClientsConnected()) {
        return false;
    }
    platform::Lock lock(docLock);
    DeleteContents();
    headerWord = 1;
    openError.clear();
    // Made inside the lock (not after it), so that two callers cannot
    // interleave on the list.
    for (int n = 1; n <= 4; ++n) {
        AppendPort(ports, PortName(n, true));
    }
    pathName.clear();
    modified = false;
    return true;
}

bool CDoc::OnOpenDocument(std::u16string_view path)
{
    if (ClientsConnected()) {
        return false;
    }
    platform::Lock lock(docLock);
    DeleteContents();
    headerWord = 1;
    std::unique_ptr<uint8_t[]> bytes;
    size_t length = 0;
    openError.clear();
    if (!ReadWholeFile(path, bytes, length, openError)) {
        return false;
    }
    if (!ReadArchive(std::span(bytes.get(), length))) {
        return false;
    }
    for (size_t n = ports.size() + 1; n <= 4; ++n) {
        AppendPort(ports, PortName(static_cast<int>(n), false));
    }
    pathName = path;
    modified = false;
    return true;
}

bool CDoc::OnSaveDocument(std::u16string_view path)
{
    std::vector<uint8_t> bytes;
    if (!WriteArchive(bytes)) {
        return false;
    }
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        return false;
    }
    modified = false;
    return true;
}

OTag *CDoc::FindTag(std::u16string_view id, OTagGroup **device)
{
    platform::Lock lock(docLock);
    size_t dot = id.find(u'.');
    if (dot == std::u16string_view::npos || dot == 0) {
        return nullptr;
    }
    OTagGroup *first = root.subgroups.FindFirst(id.substr(0, dot));
    if (!first) {
        return nullptr;
    }
    if (device) {
        *device = first;
    }
    return first->FindTag(id.substr(dot + 1));
}

} // namespace quenlor
