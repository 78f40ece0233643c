#include "tools/tdb/json_reader.h"

#include <set>
#include <vector>

namespace quenlor::tdb {

namespace {

// The event handler of the checking pass: it keeps only the open containers,
// each with the key or index of the value being read in it.
class Checker {
public:
    using Sax = nlohmann::json_sax<Json>;

    std::string error;

    bool null() { return Scalar(); }
    bool boolean(bool) { return Scalar(); }
    bool number_integer(Sax::number_integer_t) { return Scalar(); }
    bool number_unsigned(Sax::number_unsigned_t) { return Scalar(); }
    bool number_float(Sax::number_float_t, const Sax::string_t &) { return Scalar(); }
    bool string(Sax::string_t &) { return Scalar(); }
    bool binary(Sax::binary_t &) { return Scalar(); }

    bool start_object(std::size_t) { return Open(false); }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(true); }
    bool end_array() { return Close(); }

    bool key(Sax::string_t &name)
    {
        Container &object = open_.back();
        object.key = name;
        if (!object.keys.insert(name).second) {
            error = Path() + ": the key appears twice in its object";
            return false;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        error = std::string("not valid JSON (") + e.what() + ")";
        return false;
    }

private:
    struct Container {
        bool array;
        size_t index = 0;
        std::string key;
        std::set<std::string> keys; // of an object, those read so far
    };

    // The pointer to the value now being read.
    std::string Path() const
    {
        std::string path;
        for (const Container &c : open_) {
            path += "/";
            path += c.array ? std::to_string(c.index) : PointerToken(c.key);
        }
        return path.empty() ? "/" : path;
    }

    bool Scalar()
    {
        if (!open_.empty() && open_.back().array) {
            ++open_.back().index;
        }
        return true;
    }

    bool Open(bool array)
    {
        if (open_.size() >= kMaxJsonDepth) {
            error = Path() + ": nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        open_.push_back(Container{array, 0, {}, {}});
        return true;
    }

    bool Close()
    {
        open_.pop_back();
        return Scalar();
    }

    std::vector<Container> open_;
};

} // namespace

bool ReadJson(std::string_view text, Json &json, std::string &error)
{
    Checker checker;
    if (!Json::sax_parse(text, &checker)) {
        error = checker.error.empty() ? "not valid JSON" : checker.error;
        return false;
    }
    json = Json::parse(text);
    return true;
}

std::string PointerToken(std::string_view key)
{
    std::string token;
    for (char c : key) {
        if (c == '~') {
            token += "~0";
        } else if (c == '/') {
            token += "~1";
        } else {
            token += c;
        }
    }
    return token;
}

} // namespace quenlor::tdb
