// The data objects of a body, read through either lexer. Values are read by
// template member count, never inferred from separators. Only the objects a
// mesh needs are read (Frame, FrameTransformMatrix, Mesh and its normals,
// texture coordinates, vertex colours and material list, Material,
// TextureFilename); every other object is skipped as a whole at token level,
// so its content cannot fail the file unless its braces or tokens are broken.
// With ParseOptions::scene the frames, skin and animation objects are read
// as well, each tentatively: one that fails to read (other than for memory)
// is skipped from its opening brace exactly as it would have been skipped,
// so the meshes and any error are those of the plain reading.
//
// Quirks of other exporters that D3DX refuses but whose meaning is plain are
// each read in one place below, named after the quirk, and noted in one line
// of Document::warnings: an unmatched '}' at the top level, a second text
// header (two files in one), and objects of templates the file never
// declares wrapping frames and meshes.
#include "lexer_binary.h"
#include "lexer_text.h"
#include "../util/threads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xfile {
namespace detail {
namespace {

using std::string_view;

// Whether [p, end) holds a '#' or a '/', in one pass.
bool HasCommentMark(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    const __m128i hash = _mm_set1_epi8('#'), slash = _mm_set1_epi8('/');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, hash), _mm_cmpeq_epi8(v, slash)))) return true;
    }
#endif
    for (; p != end; ++p)
        if (*p == '#' || *p == '/') return true;
    return false;
}

Matrix Multiply(const Matrix& a, const Matrix& b) noexcept {
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[i * 4 + k] * b.m[k * 4 + j];
            r.m[i * 4 + j] = s;
        }
    return r;
}

bool ContainsNoCase(string_view text, string_view word) noexcept {
    if (word.size() > text.size()) return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
        if (EqualsNoCase(text.substr(i, word.size()), word)) return true;
    return false;
}

// The texture among a material's effect parameters (see Material::effectTexture).
std::string EffectTextureOf(const std::vector<std::pair<std::string, std::string>>& params) {
    static constexpr string_view kImages[] = {".bmp", ".dds", ".dib", ".jpg", ".jpeg", ".png", ".tga"};
    static constexpr string_view kOtherMaps[] = {"env", "cube", "normal", "bump", "spec",
                                                 "height", "light", "shadow", "reflect"};
    const auto namesImage = [](string_view value) {
        for (string_view ext : kImages)
            if (value.size() > ext.size() && EqualsNoCase(value.substr(value.size() - ext.size()), ext)) return true;
        return false;
    };
    std::size_t plain = params.size();
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& [param, value] = params[i];
        if (!namesImage(value)) continue;
        if (ContainsNoCase(param, "diffuse")) return value;
        bool other = false;
        for (string_view map : kOtherMaps) other = other || ContainsNoCase(param, map);
        if (!other && plain == params.size()) plain = i;
    }
    return plain < params.size() ? params[plain].second : std::string();
}

// Where a material list's `{ Name }` must be filled in once the file is read
// (a reference may name a material defined later).
struct PendingReference {
    std::size_t mesh;
    std::size_t slot;
    std::string name;
    std::string guid;
    std::uint64_t offset;
};

struct NamedMaterial {
    std::string guid;
    Material material;
};

// One quirk of a file: how often it occurred and the first place (noted in
// any order: a wrapper is noted after the wrappers inside it).
struct Quirk {
    std::uint32_t count = 0;
    std::uint64_t first = 0;
    std::string what;  // of the first, for the warning

    void note(std::uint64_t offset, string_view about = {}) {
        if (count++ == 0 || offset < first) {
            first = offset;
            what.assign(about.substr(0, 64));
        }
    }
};

template <class Lexer>
class Parser {
public:
    Parser(Lexer& lex, Document& doc, bool readAhead = false, bool scene = false) noexcept
        : lex_(lex), doc_(doc), readAhead_(readAhead), scene_(scene) {}

    Error run() {
        for (;;) {
            Token t;
            if (Error e = lex_.next(t); Failed(e)) return e;
            switch (t.kind) {
            case Tok::End:
                if (Error e = resolveReferences(); Failed(e)) return e;
                writeQuirks();
                return {};
            case Tok::Template: {
                Template tpl;
                if (Error e = lex_.readTemplate(tpl); Failed(e)) return e;
                doc_.templates.push_back(std::move(tpl));
                break;
            }
            case Tok::Name:
                if (lex_.skipTextHeader(t)) {
                    if (Error e = secondHeader(t.offset); Failed(e)) return e;
                    break;
                }
                if (Error e = object(t.text, 0, Matrix{}, nullptr); Failed(e)) return e;
                break;
            case Tok::LBrace:
                if (Error e = reference(nullptr, nullptr); Failed(e)) return e;
                break;
            case Tok::RBrace:
                unmatchedTopLevelBrace(t.offset);
                break;
            default:
                return MakeError(Code::Syntax, t.offset, "expected a template or a data object");
            }
        }
    }

private:
    // A mesh's MeshNormals child read by a second lexer on a thread of its
    // own, while this parser reads the mesh's vertices and faces. Where the
    // child lies is a guess (the first whole word "MeshNormals" ahead); the
    // parser takes the result only when its own reading arrives at exactly
    // that child as the mesh's first normals, so the document and any error
    // are those of reading it in turn. Anything else (no guess, no thread, a
    // wrong guess) leaves the child to be read in turn. Joins when destroyed.
    class NormalsAhead {
    public:
        NormalsAhead(const Lexer& lex, unsigned depth) noexcept {
            const auto at = lex.findWord("MeshNormals");
            if (!at) return;
            sub_.emplace(lex.at(at));
            try {
                thread_ = std::thread([this, depth] { run(depth); });
            } catch (...) {
                sub_.reset();
            }
        }
        ~NormalsAhead() { join(); }
        NormalsAhead(const NormalsAhead&) = delete;
        NormalsAhead& operator=(const NormalsAhead&) = delete;

        // The result, when `nameEnd` is where this lexer's name token ended;
        // null otherwise. `error` may be set for the parser to return.
        Mesh* take(typename Lexer::Mark nameEnd, Error& error, typename Lexer::Mark& end) noexcept {
            join();
            if (!done_ || nameEnd != nameEnd_) return nullptr;
            error = error_;
            end = end_;
            return &part_;
        }

    private:
        void run(unsigned depth) noexcept {
            try {
                Token t;
                if (Failed(sub_->next(t)) || t.kind != Tok::Name || !EqualsNoCase(t.text, "MeshNormals")) return;
                nameEnd_ = sub_->mark();
                Document scratch;
                Parser reader(*sub_, scratch);
                error_ = reader.normals(part_, depth);
                end_ = sub_->mark();
                done_ = true;
            } catch (...) {
                done_ = false;
            }
        }
        void join() noexcept {
            if (thread_.joinable()) thread_.join();
        }

        std::optional<Lexer> sub_;
        std::thread thread_;
        bool done_ = false;
        typename Lexer::Mark nameEnd_{}, end_{};
        Error error_{};
        Mesh part_;
    };

    // Reads an object's optional name, its '{' and optional GUID.
    Error open(string_view& name, string_view& guid) {
        if (Error e = lex_.readObjectName(name); Failed(e)) return e;
        Token t;
        if (Error e = lex_.next(t); Failed(e)) return e;
        if (t.kind != Tok::LBrace)
            return MakeError(t.kind == Tok::End ? Code::Truncated : Code::Syntax, t.offset, "expected '{' to open an object");
        const auto m = lex_.mark();
        if (Error e = lex_.next(t); Failed(e)) return e;
        if (t.kind == Tok::Guid) guid = t.text;
        else lex_.rewind(m);
        return {};
    }

    // A data object whose identifier has been read. `world` is the enclosing
    // frame's transform; `list` is the material list being filled, if any.
    Error object(string_view identifier, unsigned depth, const Matrix& world, MaterialList* list) {
        if (depth >= kMaxDepth) return MakeError(Code::TooDeep, lex_.offset(), "objects nested too deeply");
        string_view name, guid;
        if (Error e = open(name, guid); Failed(e)) return e;
        if (EqualsNoCase(identifier, "Frame")) return frame(name, depth, world);
        if (EqualsNoCase(identifier, "Mesh")) return mesh(name, depth, world);
        if (scene_ && depth == 0) {
            if (EqualsNoCase(identifier, "AnimationSet")) return animationSet(name);
            if (EqualsNoCase(identifier, "AnimTicksPerSecond")) return ticksPerSecond();
        }
        if (EqualsNoCase(identifier, "Material")) {
            Material m;
            m.name.assign(name);
            if (Error e = material(m, depth); Failed(e)) return e;
            if (!name.empty() || !guid.empty()) remember(m, guid, false);
            if (list) list->materials.push_back(std::move(m));
            return {};
        }
        if (!list && !declared(identifier)) return undeclaredObject(identifier, depth, world);
        return lex_.skipBody(depth);
    }

    // A named Material for `{ Name }` and `{ <GUID> }` references: those of
    // the top level and of material lists first (as D3DX finds them), then
    // those nested in frames and other objects. The first of a name stands.
    void remember(const Material& m, string_view guid, bool nested) {
        auto& byName = nested ? nestedNamed_ : named_;
        auto& byGuid = nested ? nestedByGuid_ : byGuid_;
        if (!m.name.empty() && byName.try_emplace(m.name, NamedMaterial{std::string(guid), m}).second)
            remembered_.push_back({&byName, nullptr, m.name});
        if (!guid.empty() && byGuid.try_emplace(std::string(guid), m).second)
            remembered_.push_back({nullptr, &byGuid, std::string(guid)});
    }

    // A Material declared inside a Frame (or an object wrapping frames) is
    // in no material list, but a list may name it: D3DX resolves a
    // reference to any named object of the file, nested ones included, so
    // it is read without a warning. One that does not read is skipped, as
    // it was before references could find it.
    Error nestedMaterial(unsigned depth) {
        if (depth >= kMaxDepth) return MakeError(Code::TooDeep, lex_.offset(), "objects nested too deeply");
        string_view name, guid;
        if (Error e = open(name, guid); Failed(e)) return e;
        const auto at = lex_.mark();
        Material m;
        m.name.assign(name);
        const Error e = material(m, depth);
        if (Failed(e)) {
            if (e.code == Code::NoMemory) return e;
            lex_.rewind(at);
            return lex_.skipBody(depth);
        }
        if constexpr (!Lexer::kViews) {
            // Where a comment mark makes the skip end elsewhere than the
            // tokens (see outermost), the skip, as before, stands.
            if (HasCommentMark(at, lex_.mark())) {
                const auto end = lex_.mark();
                lex_.rewind(at);
                if (Error s = lex_.skipBody(depth); Failed(s) || lex_.mark() != end) return s;
            }
        }
        if (!name.empty() || !guid.empty()) remember(m, guid, true);
        ++nestedMaterials_;
        return {};
    }

    // Whether D3DX would know the template of an object: a standard one, or
    // one the file (its current part) declared before.
    bool declared(string_view identifier) const noexcept {
        if (KnownToD3DX(identifier)) return true;
        for (std::size_t i = partTemplates_; i < doc_.templates.size(); ++i)
            if (EqualsNoCase(doc_.templates[i].name, identifier)) return true;
        return false;
    }

    // `{ Name }`, `{ <GUID> }` or `{ Name <GUID> }`, after the '{'. Only a
    // material list's references matter (list not null); others are ignored.
    // `named`, when given and empty, receives the name.
    Error reference(MaterialList* list, const std::size_t* meshIndex, std::string* named = nullptr) {
        PendingReference ref;
        ref.offset = lex_.offset();
        Token t;
        if (Error e = lex_.next(t); Failed(e)) return e;
        if (t.kind == Tok::Name) {
            ref.name.assign(t.text);
            if (Error e = lex_.next(t); Failed(e)) return e;
        }
        if (t.kind == Tok::Guid) {
            ref.guid.assign(t.text);
            if (Error e = lex_.next(t); Failed(e)) return e;
        }
        if (t.kind != Tok::RBrace)
            return MakeError(t.kind == Tok::End ? Code::Truncated : Code::Syntax, t.offset, "bad reference");
        if (ref.name.empty() && ref.guid.empty()) return MakeError(Code::Syntax, t.offset, "empty reference");
        if (named && named->empty()) *named = ref.name;
        if (list && meshIndex) {
            ref.mesh = *meshIndex;
            ref.slot = list->materials.size();
            list->materials.emplace_back();
            pending_.push_back(std::move(ref));
        }
        return {};
    }

    Error resolveReferences() {
        auto byName = [](const auto& map, const std::string& key) -> const Material* {
            const auto it = map.find(key);
            return it == map.end() ? nullptr : &it->second.material;
        };
        auto byGuid = [](const auto& map, const std::string& key) -> const Material* {
            const auto it = map.find(key);
            return it == map.end() ? nullptr : &it->second;
        };
        for (PendingReference& r : pending_) {
            const Material* found = nullptr;
            if (!r.name.empty()) {
                found = byName(named_, r.name);
                if (!found) found = byName(nestedNamed_, r.name);
            } else {
                found = byGuid(byGuid_, r.guid);
                if (!found) found = byGuid(nestedByGuid_, r.guid);
            }
            if (!found) return MakeError(Code::MissingReference, r.offset, "material list names a material that does not exist");
            doc_.meshes[r.mesh].materialList.materials[r.slot] = *found;
        }
        pending_.clear();
        return {};
    }

    // --- Quirks of other exporters ------------------------------------------------

    // One '}' more than was opened, at the top level (an exporter closes its
    // root frame twice): nothing is open, so it closes nothing; what follows
    // is read.
    void unmatchedTopLevelBrace(std::uint64_t offset) { unmatchedBraces_.note(offset); }

    // Two text files in one (two exports concatenated): the second header
    // starts a file of its own, read into the same document. References
    // resolve within their own part, as they would in either file alone.
    Error secondHeader(std::uint64_t offset) {
        if (Error e = resolveReferences(); Failed(e)) return e;
        named_.clear();
        byGuid_.clear();
        nestedNamed_.clear();
        nestedByGuid_.clear();
        remembered_.clear();
        partTemplates_ = doc_.templates.size();
        secondHeaders_.note(offset);
        return {};
    }

    // What an undeclared object may change, to take it back.
    struct Checkpoint {
        typename Lexer::Mark at;
        std::size_t meshes, frames, sceneMeshes, sceneWarnings, pending, remembered, nestedMaterials, framesRead;
        Quirk undeclared;
    };
    Checkpoint checkpoint() const {
        const SceneParts& sc = doc_.scene;
        return {lex_.mark(), doc_.meshes.size(), sc.frames.size(), sc.meshes.size(), sc.warnings.size(),
                pending_.size(), remembered_.size(), nestedMaterials_, framesRead_, undeclared_};
    }
    void restore(const Checkpoint& c) {
        lex_.rewind(c.at);
        doc_.meshes.resize(c.meshes);
        SceneParts& sc = doc_.scene;
        sc.frames.resize(c.frames);
        sc.meshes.resize(c.sceneMeshes);
        sc.warnings.resize(c.sceneWarnings);
        pending_.resize(c.pending);
        for (std::size_t i = remembered_.size(); i > c.remembered; --i) {
            const Remembered& r = remembered_[i - 1];
            if (r.byName) r.byName->erase(r.key);
            else r.byGuid->erase(r.key);
        }
        remembered_.resize(c.remembered);
        nestedMaterials_ = c.nestedMaterials;
        framesRead_ = c.framesRead;
        undeclared_ = c.undeclared;
    }

    // An object of a template the file never declares (D3DX refuses the
    // file): other tools read the standard frames and meshes inside such
    // wrappers (Scene, Solid, Camera...), and so does this reader, with its
    // values skipped, as a frame's children are read (it adds no
    // transform). A body that does not read so is skipped whole, as before,
    // and whatever it added is taken back.
    Error undeclaredObject(string_view identifier, unsigned depth, const Matrix& world) {
        const Checkpoint c = checkpoint();
        const std::uint64_t offset = lex_.offset();
        Error e = wrapperBody(depth, world);
        if (Failed(e)) {
            if (e.code == Code::NoMemory) return e;
            restore(c);
            return lex_.skipBody(depth);
        }
        if (doc_.meshes.size() != c.meshes || framesRead_ != c.framesRead || nestedMaterials_ != c.nestedMaterials)
            undeclared_.note(offset, identifier);
        return {};
    }

    Error wrapperBody(unsigned depth, const Matrix& world) {
        for (;;) {
            Token t;
            if (Error e = lex_.next(t); Failed(e)) return e;
            switch (t.kind) {
            case Tok::RBrace: return {};
            case Tok::Value:
                if (Error e = lex_.skipValue(); Failed(e)) return e;
                break;
            case Tok::Name:
                if (Error e = wrappedChild(t.text, depth + 1, world); Failed(e)) return e;
                break;
            case Tok::LBrace:
                if (Error e = reference(nullptr, nullptr); Failed(e)) return e;
                break;
            case Tok::End: return MakeError(Code::Truncated, t.offset, "data ends inside an object");
            default: return MakeError(Code::Syntax, t.offset, "expected a value, a child object or '}'");
            }
        }
    }

    // A Material or an object of an undeclared template among the children
    // of a frame or of an undeclared wrapper, or any object in a wrapper.
    Error wrappedChild(string_view id, unsigned depth, const Matrix& world) {
        if (EqualsNoCase(id, "Material")) return nestedMaterial(depth);
        return object(id, depth, world, nullptr);
    }

    void writeQuirks() {
        std::vector<std::string>& w = doc_.warnings;
        auto at = [](const Quirk& q) { return std::to_string(q.first); };
        if (const Quirk& q = unmatchedBraces_; q.count == 1)
            w.push_back("unmatched '}' at the top level (byte " + at(q) + ") skipped; the objects after it read");
        else if (q.count > 1)
            w.push_back(std::to_string(q.count) + " unmatched '}' at the top level (the first at byte " + at(q) +
                        ") skipped; the objects after them read");
        if (const Quirk& q = secondHeaders_; q.count > 0)
            w.push_back(std::to_string(q.count + 1) + " files in one: another header at byte " + at(q) +
                        (q.count > 1 ? " and later" : "") + "; the objects of every part read");
        if (const Quirk& q = undeclared_; q.count > 0)
            w.push_back("objects of templates the file does not declare (the first: " + Quote(q.what) +
                        ", its body at byte " + at(q) + "); the frames and meshes inside them read");
        if (w.size() > kMaxWarnings) {
            w.resize(kMaxWarnings);
            w.back() = "more warnings left out";
        }
    }

    // Children of an object whose own values are read: nested objects are
    // handed to `child(identifier, depth)` which returns false to skip one.
    template <class Child>
    Error children(unsigned depth, Child&& child, MaterialList* list = nullptr, const std::size_t* meshIndex = nullptr,
                   std::string* referenced = nullptr) {
        for (;;) {
            Token t;
            if (Error e = lex_.next(t); Failed(e)) return e;
            switch (t.kind) {
            case Tok::RBrace: return {};
            case Tok::Name: {
                bool handled = false;
                if (Error e = child(t.text, handled); Failed(e)) return e;
                if (!handled) {
                    if (depth + 1 >= kMaxDepth) return MakeError(Code::TooDeep, t.offset, "objects nested too deeply");
                    string_view name, guid;
                    if (Error e = open(name, guid); Failed(e)) return e;
                    if (Error e = lex_.skipBody(depth + 1); Failed(e)) return e;
                }
                break;
            }
            case Tok::LBrace:
                if (Error e = reference(list, meshIndex, referenced); Failed(e)) return e;
                break;
            case Tok::End: return MakeError(Code::Truncated, t.offset, "data ends inside an object");
            case Tok::Value: return MakeError(Code::Syntax, t.offset, "more values than the object's members");
            default: return MakeError(Code::Syntax, t.offset, "expected a child object or '}'");
            }
        }
    }

    Error noChildren(unsigned depth) {
        return children(depth, [](string_view, bool&) { return Error{}; });
    }

    Error frame(string_view name, unsigned depth, const Matrix& parent) {
        // A transform applies to the meshes and frames after it in this frame;
        // two of them accumulate.
        ++framesRead_;
        Matrix local;
        const std::int32_t outer = frame_;
        std::size_t index = 0;
        if (scene_) {
            index = doc_.scene.frames.size();
            doc_.scene.frames.push_back({std::string(name), outer, Matrix{}});
            frame_ = std::int32_t(index);
        }
        Error e = children(depth, [&](string_view id, bool& handled) -> Error {
            if (EqualsNoCase(id, "FrameTransformMatrix")) {
                handled = true;
                string_view name, guid;
                if (Error e = open(name, guid); Failed(e)) return e;
                Matrix m;
                if (Error e = lex_.readFloats(m.m, 16); Failed(e)) return e;
                if (Error e = noChildren(depth + 1); Failed(e)) return e;
                local = Multiply(m, local);
                if (scene_) doc_.scene.frames[index].local = local;
                return {};
            }
            if (EqualsNoCase(id, "Frame") || EqualsNoCase(id, "Mesh")) {
                handled = true;
                return object(id, depth + 1, Multiply(local, parent), nullptr);
            }
            if (EqualsNoCase(id, "Material") || !declared(id)) {
                handled = true;
                return wrappedChild(id, depth + 1, Multiply(local, parent));
            }
            return {};
        });
        frame_ = outer;
        return e;
    }

    // Checks that n items of `values` values each can still follow.
    Error plausible(std::uint64_t n, std::uint64_t values, const char* text) {
        if (n > lex_.remaining() / (Lexer::kMinValueBytes * values)) return MakeError(Code::TooLarge, lex_.offset(), text);
        return {};
    }

    template <class Vector>
    Error resize(Vector& v, std::size_t n) {
        try {
            v.resize(n);
        } catch (const std::bad_alloc&) {
            return MakeError(Code::NoMemory, lex_.offset(), "no memory for an array");
        }
        return {};
    }

    // The run of values of type T the lexer's current list holds in place
    // (`have` of them at `at`), and skipping n of them.
    template <class T>
    Error peekList(const std::byte*& at, std::size_t& have) {
        if constexpr (std::is_same_v<T, float>) return lex_.peekFloats(at, have);
        else return lex_.peekU32s(at, have);
    }
    template <class T>
    void skipList(std::size_t n) {
        if constexpr (std::is_same_v<T, float>) lex_.skipFloats(n);
        else lex_.skipU32s(n);
    }

    // n values into `out`: where they lie when the lexer allows it and they
    // are all in one list, else converted into storage of their own.
    template <class T>
    Error valueArray(Values<T>& out, std::size_t n) {
        if constexpr (Lexer::kViews) {
            if (n > 0) {
                const std::byte* at = nullptr;
                std::size_t have = 0;
                if (Error e = peekList<T>(at, have); Failed(e)) return e;
                if (have >= n) {
                    out.view(at, n);
                    skipList<T>(n);
                    return {};
                }
            }
        }
        T* dst = nullptr;
        try {
            dst = out.own(n);
        } catch (const std::bad_alloc&) {
            return MakeError(Code::NoMemory, lex_.offset(), "no memory for an array");
        }
        if constexpr (std::is_same_v<T, float>) return lex_.readFloats(dst, n);
        else return lex_.readU32s(dst, n);
    }

    // A face list lying whole in the current integer list, checked and used
    // in place. False (nothing taken) when it does not lie whole there.
    bool faceListInPlace(FaceList& f, std::uint32_t limit, Error& error) {
        const std::byte* at = nullptr;
        std::size_t have = 0;
        if (error = lex_.peekU32s(at, have); Failed(error)) return true;
        auto value = [&](std::size_t i) { return LoadAt<std::uint32_t>(at, i); };
        std::size_t pos = 0;
        for (std::uint32_t i = 0; i < f.faceCount; ++i) {
            if (pos >= have) return false;
            const std::uint32_t k = value(pos);
            if (k > have - pos - 1) return false;
            for (std::size_t j = pos + 1; j <= pos + k; ++j)
                if (value(j) >= limit) {
                    error = MakeError(Code::OutOfRange, lex_.offset(), "face index out of range");
                    return true;
                }
            pos += 1 + std::size_t(k);
        }
        f.data.view(at, pos);
        lex_.skipU32s(pos);
        return true;
    }

    // Most meshes hold triangles only: their faces are read as (3, a, b, c)
    // groups, a run of them at once. A run that holds anything else (another
    // count, an index out of range, something that is not a number) is left
    // unread, and so is the rest of the list, for reading face by face, which
    // gives the same faces and the same error. The number of faces read.
    std::uint32_t triangleRuns(const FaceList& f, std::uint32_t limit, util::LargeVector<std::uint32_t>& data) {
        constexpr std::uint32_t kRun = 4096;
        std::uint32_t i = 0;
        while (i < f.faceCount) {
            const std::uint32_t run = std::min(f.faceCount - i, kRun);
            const std::size_t at = data.size();
            const auto mark = lex_.mark();
            if (Failed(resize(data, at + 4 * std::size_t(run)))) break;
            // (Face by face, each count is checked to leave room for its
            // indices; three indices read are room enough.)
            bool all = !Failed(lex_.readU32s(data.data() + at, 4 * std::size_t(run)));
            for (std::size_t j = at; all && j < data.size(); j += 4)
                all = data[j] == 3 && data[j + 1] < limit && data[j + 2] < limit && data[j + 3] < limit;
            if (!all) {
                lex_.rewind(mark);
                data.resize(at);
                break;
            }
            i += run;
        }
        return i;
    }

    // nFaces, then per face its index count and indices, each < limit.
    Error faceList(FaceList& f, std::uint32_t limit) {
        if (Error e = lex_.readU32(f.faceCount); Failed(e)) return e;
        if (Error e = plausible(f.faceCount, 1, "more faces than the data holds"); Failed(e)) return e;
        if (f.faceCount == 0) return {};
        if constexpr (Lexer::kViews) {
            Error e;
            if (faceListInPlace(f, limit, e)) return e;
        }
        util::LargeVector<std::uint32_t> data;
        try {
            // Room for quads without a regrowth; pages never written cost nothing.
            data.reserve(std::min<std::size_t>(std::size_t(f.faceCount) * 5, lex_.remaining() / Lexer::kMinValueBytes));
        } catch (const std::bad_alloc&) {
            return MakeError(Code::NoMemory, lex_.offset(), "no memory for faces");
        }
        std::uint32_t i = triangleRuns(f, limit, data);
        for (; i < f.faceCount; ++i) {
            std::uint32_t k;
            if (Error e = lex_.readU32(k); Failed(e)) return e;
            if (Error e = plausible(k, 1, "a face with more indices than the data holds"); Failed(e)) return e;
            const std::size_t at = data.size();
            if (Error e = resize(data, at + 1 + k); Failed(e)) return e;
            data[at] = k;
            const auto offset = lex_.offset();
            if (Error e = lex_.readU32s(data.data() + at + 1, k); Failed(e)) return e;
            for (std::uint32_t j = 0; j < k; ++j)
                if (data[at + 1 + j] >= limit) return MakeError(Code::OutOfRange, offset, "face index out of range");
        }
        f.data.adopt(std::move(data));
        return {};
    }

    Error mesh(string_view name, unsigned depth, const Matrix& world) {
        const std::size_t index = doc_.meshes.size();
        try {
            doc_.meshes.emplace_back();
            if (scene_) doc_.scene.meshes.emplace_back().frame = frame_;
        } catch (const std::bad_alloc&) {
            return MakeError(Code::NoMemory, lex_.offset(), "no memory for a mesh");
        }
        std::optional<NormalsAhead> ahead;
        if constexpr (Lexer::kReadsAhead)
            if (readAhead_ && lex_.remaining() >= util::kReadAheadBytes && util::HaveSecondCore()) ahead.emplace(lex_, depth + 1);
        {
            Mesh& m = doc_.meshes[index];
            m.name.assign(name);
            m.world = world;
            std::uint32_t n;
            if (Error e = lex_.readU32(n); Failed(e)) return e;
            if (Error e = plausible(n, 3, "more vertices than the data holds"); Failed(e)) return e;
            if (Error e = valueArray(m.positions, std::size_t(n) * 3); Failed(e)) return e;
            if (Error e = faceList(m.faces, n); Failed(e)) return e;
        }
        // Children may add meshes (never: Mesh children are not meshes), but
        // look the mesh up by index so the reference stays valid regardless.
        return children(
            depth,
            [&](string_view id, bool& handled) -> Error {
                Mesh& m = doc_.meshes[index];
                if (EqualsNoCase(id, "MeshNormals") && !m.hasNormals) {
                    handled = true;
                    m.hasNormals = true;
                    if constexpr (Lexer::kReadsAhead) {
                        if (!ahead) return normals(m, depth + 1);
                        Error e;
                        typename Lexer::Mark end{};
                        if (Mesh* part = ahead->take(lex_.mark(), e, end)) {
                            if (Failed(e)) return e;
                            m.normals = std::move(part->normals);
                            m.normalFaces = std::move(part->normalFaces);
                            lex_.rewind(end);
                            return {};
                        }
                    }
                    return normals(m, depth + 1);
                }
                if (EqualsNoCase(id, "MeshTextureCoords") && !m.hasTexCoords) {
                    handled = true;
                    m.hasTexCoords = true;
                    return texCoords(m, depth + 1);
                }
                if (EqualsNoCase(id, "MeshVertexColors") && !m.hasColors) {
                    handled = true;
                    m.hasColors = true;
                    return colors(m, depth + 1);
                }
                if (EqualsNoCase(id, "MeshMaterialList") && !m.hasMaterialList) {
                    handled = true;
                    m.hasMaterialList = true;
                    return materialList(index, depth + 1);
                }
                if (scene_ && (EqualsNoCase(id, "XSkinMeshHeader") || EqualsNoCase(id, "SkinWeights"))) {
                    handled = true;
                    return skinPart(EqualsNoCase(id, "SkinWeights"), index, depth + 1);
                }
                return {};
            });
    }

    Error normals(Mesh& m, unsigned depth) {
        string_view name, guid;
        if (Error e = open(name, guid); Failed(e)) return e;
        std::uint32_t n;
        if (Error e = lex_.readU32(n); Failed(e)) return e;
        if (Error e = plausible(n, 3, "more normals than the data holds"); Failed(e)) return e;
        if (Error e = valueArray(m.normals, std::size_t(n) * 3); Failed(e)) return e;
        if (Error e = faceList(m.normalFaces, n); Failed(e)) return e;
        return noChildren(depth);
    }

    Error texCoords(Mesh& m, unsigned depth) {
        string_view name, guid;
        if (Error e = open(name, guid); Failed(e)) return e;
        std::uint32_t n;
        if (Error e = lex_.readU32(n); Failed(e)) return e;
        if (Error e = plausible(n, 2, "more texture coordinates than the data holds"); Failed(e)) return e;
        if (Error e = valueArray(m.texCoords, std::size_t(n) * 2); Failed(e)) return e;
        if (n < m.vertexCount()) return MakeError(Code::OutOfRange, lex_.offset(), "fewer texture coordinates than vertices");
        m.texCoords.truncate(std::size_t(m.vertexCount()) * 2);
        return noChildren(depth);
    }

    Error colors(Mesh& m, unsigned depth) {
        string_view name, guid;
        if (Error e = open(name, guid); Failed(e)) return e;
        std::uint32_t n;
        if (Error e = lex_.readU32(n); Failed(e)) return e;
        if (Error e = plausible(n, 5, "more vertex colours than the data holds"); Failed(e)) return e;
        if (Error e = resize(m.colors, n); Failed(e)) return e;
        for (IndexedColor& c : m.colors) {
            const auto offset = lex_.offset();
            if (Error e = lex_.readU32(c.index); Failed(e)) return e;
            if (c.index >= m.vertexCount()) return MakeError(Code::OutOfRange, offset, "vertex colour index out of range");
            if (Error e = lex_.readFloats(c.rgba, 4); Failed(e)) return e;
        }
        return noChildren(depth);
    }

    Error materialList(std::size_t meshIndex, unsigned depth) {
        string_view name, guid;
        if (Error e = open(name, guid); Failed(e)) return e;
        MaterialList& list = doc_.meshes[meshIndex].materialList;
        if (Error e = lex_.readU32(list.nMaterials); Failed(e)) return e;
        std::uint32_t n;
        if (Error e = lex_.readU32(n); Failed(e)) return e;
        if (Error e = plausible(n, 1, "more face indexes than the data holds"); Failed(e)) return e;
        const auto offset = lex_.offset();
        if (Error e = valueArray(list.faceIndexes, n); Failed(e)) return e;
        for (std::size_t i = 0; i < list.faceIndexes.size(); ++i)
            if (list.faceIndexes[i] >= list.nMaterials) return MakeError(Code::OutOfRange, offset, "material index out of range");
        // Materials may be few; the count itself is not trusted for reserving.
        if (Error e = children(
                depth,
                [&](string_view id, bool& handled) -> Error {
                    if (!EqualsNoCase(id, "Material")) return {};
                    handled = true;
                    return object(id, depth + 1, Matrix{}, &list);
                },
                &list, &meshIndex);
            Failed(e))
            return e;
        if (list.materials.size() < list.nMaterials)
            return MakeError(Code::OutOfRange, lex_.offset(), "fewer materials than the list declares");
        // Extra materials beyond the declared count are not used; drop them
        // (and any pending references into them).
        if (list.materials.size() > list.nMaterials) {
            list.materials.resize(list.nMaterials);
            std::erase_if(pending_, [&](const PendingReference& r) {
                return r.mesh == meshIndex && r.slot >= list.nMaterials;
            });
        }
        return {};
    }

    Error material(Material& m, unsigned depth) {
        float v[11];
        if (Error e = lex_.readFloats(v, 11); Failed(e)) return e;
        for (int i = 0; i < 4; ++i) m.faceColor[i] = v[i];
        m.power = v[4];
        for (int i = 0; i < 3; ++i) {
            m.specular[i] = v[5 + i];
            m.emissive[i] = v[8 + i];
        }
        bool effectRead = false;
        return children(depth, [&](string_view id, bool& handled) -> Error {
            if (EqualsNoCase(id, "EffectInstance") && !effectRead) {
                handled = effectRead = true;
                return effectInstance(m, depth + 1);
            }
            if (!EqualsNoCase(id, "TextureFilename") || m.hasTexture) return {};
            handled = true;
            string_view name, guid;
            if (Error e = open(name, guid); Failed(e)) return e;
            if (Error e = lex_.readString(m.textureFilename); Failed(e)) return e;
            m.hasTexture = true;
            return noChildren(depth + 1);
        });
    }

    // A material's first EffectInstance, whose identifier has been read:
    // skipped as any other child is, so it fails the file exactly when the
    // skip fails; its EffectParamString pairs are read on the side, and the
    // texture they name (EffectTextureOf) is kept only when that reading
    // succeeds and ends where the skip ended.
    Error effectInstance(Material& m, unsigned depth) {
        if (depth >= kMaxDepth) return MakeError(Code::TooDeep, lex_.offset(), "objects nested too deeply");
        string_view name, guid;
        if (Error e = open(name, guid); Failed(e)) return e;
        const auto start = lex_.mark();
        if (Error e = lex_.skipBody(depth); Failed(e)) return e;
        const auto end = lex_.mark();
        const std::uint64_t endOffset = lex_.offset();
        lex_.rewind(start);
        std::vector<std::pair<std::string, std::string>> params;  // name, value
        std::string effectFile;
        Error e = lex_.readString(effectFile);
        if (!Failed(e))
            e = children(depth, [&](string_view id, bool& handled) -> Error {
                if (!EqualsNoCase(id, "EffectParamString")) return {};
                handled = true;
                if (depth + 1 >= kMaxDepth) return MakeError(Code::TooDeep, lex_.offset(), "objects nested too deeply");
                string_view n, g;
                if (Error e = open(n, g); Failed(e)) return e;
                std::pair<std::string, std::string> param;
                if (Error e = lex_.readString(param.first); Failed(e)) return e;
                if (Error e = lex_.readString(param.second); Failed(e)) return e;
                try {
                    params.push_back(std::move(param));
                } catch (const std::bad_alloc&) {
                    return MakeError(Code::NoMemory, lex_.offset(), "no memory for an effect parameter");
                }
                return noChildren(depth + 1);
            });
        if (!Failed(e) && lex_.offset() == endOffset) {
            try {
                m.effectTexture = EffectTextureOf(params);
            } catch (const std::bad_alloc&) {
                return MakeError(Code::NoMemory, lex_.offset(), "no memory for an effect texture name");
            }
        }
        lex_.rewind(end);
        return {};
    }

    // --- Scene parts (ParseOptions::scene) ---------------------------------------------

    // A name as a warning quotes it: long names are cut, so that a warning
    // costs a bounded amount whatever the file's names.
    static std::string Quote(string_view name) {
        constexpr std::size_t kMax = 64;
        std::string r = "\"";
        r.append(name.substr(0, kMax));
        if (name.size() > kMax) r += "...";
        return r + "\"";
    }

    // Reads an object's body (the lexer just inside its braces) through
    // `read`. When that fails for a reason other than memory, the body is
    // skipped from the brace at token level, as the plain reading skips it,
    // and `what()` names the object in a warning (built only then).
    template <class Read, class What>
    Error tentative(unsigned depth, Read&& read, What&& what) {
        const auto at = lex_.mark();
        const Error e = read();
        if (!Failed(e) || e.code == Code::NoMemory) return e;
        lex_.rewind(at);
        if (Error s = lex_.skipBody(depth); Failed(s)) return s;
        doc_.scene.warnings.push_back(what() + " does not read (" + e.text + ", byte " + std::to_string(e.offset) +
                                      "); this piece of skin and animation left out");
        return {};
    }

    // An object the plain reading skips whole, read through `read` (which
    // reads it tentatively): the body is also skipped as the plain reading
    // skips it, and the read stands only when both end at the same place.
    // Tokens and the token-level skip can disagree on odd bytes (a '#' inside
    // a name starts a comment for the skip, not for the name); then the
    // skip's outcome stands, whatever the read added is taken back, and the
    // object is named in a warning. They can disagree only about comments,
    // so text without '#' or '/' in the object is not skipped again.
    template <class Read, class What>
    Error outermost(unsigned depth, Read&& read, What&& what) {
        const auto at = lex_.mark();
        SceneParts& sc = doc_.scene;
        const std::size_t sets = sc.sets.size(), warnings = sc.warnings.size();
        const bool hasTicks = sc.hasTicks;
        const std::uint32_t ticks = sc.ticksPerSecond;
        std::size_t skins = 0;
        SceneMesh header;
        if (!doc_.meshes.empty() && sc.meshes.size() == doc_.meshes.size()) {
            skins = sc.meshes.back().skin.size();
            header.hasHeader = sc.meshes.back().hasHeader;
            std::copy(sc.meshes.back().header, sc.meshes.back().header + 3, header.header);
        }
        if (Error e = read(); Failed(e)) return e;
        if constexpr (!Lexer::kViews) {
            // Text without comment marks: strings, braces and names are taken
            // alike by tokens and by the skip, so both ended here.
            if (!HasCommentMark(at, lex_.mark())) return {};
        }
        const auto end = lex_.offset();
        lex_.rewind(at);
        const Error skip = lex_.skipBody(depth);
        if (!Failed(skip) && lex_.offset() == end) return {};
        sc.sets.resize(sets);
        sc.warnings.resize(warnings);
        sc.hasTicks = hasTicks;
        sc.ticksPerSecond = ticks;
        if (!doc_.meshes.empty() && sc.meshes.size() == doc_.meshes.size()) {
            SceneMesh& m = sc.meshes.back();
            m.skin.resize(skins);
            m.hasHeader = header.hasHeader;
            std::copy(header.header, header.header + 3, m.header);
        }
        if (Failed(skip)) return skip;
        sc.warnings.push_back(what() + " does not read as the mesh reader skips it; this piece of skin and animation left out");
        return {};
    }

    // Opens a child object that the plain reading would skip, as it does.
    Error openChild(unsigned depth) {
        if (depth >= kMaxDepth) return MakeError(Code::TooDeep, lex_.offset(), "objects nested too deeply");
        string_view name, guid;
        return open(name, guid);
    }

    std::string meshName(std::size_t index) const {
        const std::string& n = doc_.meshes[index].name;
        return n.empty() ? "mesh " + std::to_string(index) : "mesh " + Quote(n);
    }

    Error skinPart(bool weights, std::size_t index, unsigned depth) {
        if (Error e = openChild(depth); Failed(e)) return e;
        if (!weights) {
            return outermost(depth, [&] { return tentative(
                depth,
                [&]() -> Error {
                    std::uint32_t h[3];
                    if (Error e = lex_.readU32s(h, 3); Failed(e)) return e;
                    if (Error e = noChildren(depth); Failed(e)) return e;
                    SceneMesh& m = doc_.scene.meshes[index];
                    m.hasHeader = true;
                    std::copy(h, h + 3, m.header);
                    return {};
                },
                [&] { return meshName(index) + ": XSkinMeshHeader"; }); },
                [&] { return meshName(index) + ": XSkinMeshHeader"; });
        }
        SkinWeightsData s;
        std::string bone;  // for a warning after the weights were moved
        return outermost(depth, [&] { return tentative(
            depth,
            [&]() -> Error {
                if (Error e = lex_.readString(s.boneName); Failed(e)) return e;
                std::uint32_t n = 0;
                if (Error e = lex_.readU32(n); Failed(e)) return e;
                if (Error e = plausible(n, 2, "more skin weights than the data holds"); Failed(e)) return e;
                if (Error e = listOf(s.vertices, n); Failed(e)) return e;
                if (Error e = listOf(s.weights, n); Failed(e)) return e;
                if (Error e = lex_.readFloats(s.offset.m, 16); Failed(e)) return e;
                if (Error e = noChildren(depth); Failed(e)) return e;
                bone = s.boneName;
                doc_.scene.meshes[index].skin.push_back(std::move(s));
                return {};
            },
            [&] { return meshName(index) + ": skin weights" + (s.boneName.empty() ? "" : " of " + Quote(s.boneName)); }); },
            [&] { return meshName(index) + ": skin weights" + (bone.empty() ? "" : " of " + Quote(bone)); });
    }

    // The 4-byte values at an unaligned place, as a forward iterator.
    template <class T>
    struct LoadIterator {
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = T;
        const std::byte* at;
        T operator*() const noexcept { return LoadAt<T>(at, 0); }
        LoadIterator& operator++() noexcept {
            at += 4;
            return *this;
        }
        LoadIterator operator++(int) noexcept {
            LoadIterator r = *this;
            at += 4;
            return r;
        }
        bool operator==(const LoadIterator& o) const noexcept { return at == o.at; }
    };

    // n values into `out`: copied straight from where they lie when the
    // lexer allows it (no zero-filling first), else read one by one.
    template <class T>
    Error listOf(std::vector<T>& out, std::size_t n) {
        if constexpr (Lexer::kViews) {
            if (n > 0) {
                const std::byte* at = nullptr;
                std::size_t have = 0;
                if (Error e = peekList<T>(at, have); Failed(e)) return e;
                if (have >= n) {
                    out.assign(LoadIterator<T>{at}, LoadIterator<T>{at + n * 4});
                    skipList<T>(n);
                    return {};
                }
            }
        }
        out.resize(n);
        if constexpr (std::is_same_v<T, float>) return lex_.readFloats(out.data(), n);
        else return lex_.readU32s(out.data(), n);
    }

    Error ticksPerSecond() {
        return outermost(0, [&] { return tentative(
            0,
            [&]() -> Error {
                std::uint32_t v = 0;
                if (Error e = lex_.readU32(v); Failed(e)) return e;
                if (Error e = noChildren(0); Failed(e)) return e;
                if (!doc_.scene.hasTicks) {
                    doc_.scene.hasTicks = true;
                    doc_.scene.ticksPerSecond = v;
                }
                return {};
            },
            [] { return std::string("AnimTicksPerSecond"); }); },
            [] { return std::string("AnimTicksPerSecond"); });
    }

    Error animationSet(string_view name) {
        AnimationSetData set;
        set.name.assign(name);
        return outermost(0, [&] { return tentative(
            0,
            [&]() -> Error {
                if (Error e = children(0, [&](string_view id, bool& handled) -> Error {
                        if (!EqualsNoCase(id, "Animation")) return {};
                        handled = true;
                        set.anyAnimations = true;
                        return animation(set, 1);
                    });
                    Failed(e))
                    return e;
                doc_.scene.sets.push_back(std::move(set));
                return {};
            },
            [&] { return "animation set " + Quote(set.name); }); },
            [&] { return "animation set " + Quote(name); });
    }

    Error animation(AnimationSetData& set, unsigned depth) {
        if (Error e = openChild(depth); Failed(e)) return e;
        AnimationData a;
        return tentative(
            depth,
            [&]() -> Error {
                if (Error e = children(
                        depth,
                        [&](string_view id, bool& handled) -> Error {
                            if (EqualsNoCase(id, "AnimationKey")) {
                                handled = true;
                                a.anyKeys = true;
                                return animationKey(set, a, depth + 1);
                            }
                            if (EqualsNoCase(id, "AnimationOptions")) {
                                handled = true;
                                if (Error e = openChild(depth + 1); Failed(e)) return e;
                                return tentative(
                                    depth + 1,
                                    [&]() -> Error {
                                        std::uint32_t v[2] = {};
                                        if (Error e = lex_.readU32s(v, 2); Failed(e)) return e;
                                        if (Error e = noChildren(depth + 1); Failed(e)) return e;
                                        a.hasOptions = true;
                                        a.openClosed = v[0];
                                        return {};
                                    },
                                    [&] { return "animation set " + Quote(set.name) + ": options of " + Quote(a.frameName); });
                            }
                            if (EqualsNoCase(id, "Frame")) {
                                // A frame written out in place names the frame animated.
                                handled = true;
                                if (depth + 1 >= kMaxDepth) return MakeError(Code::TooDeep, lex_.offset(), "objects nested too deeply");
                                string_view n, guid;
                                if (Error e = open(n, guid); Failed(e)) return e;
                                if (a.frameName.empty()) a.frameName.assign(n);
                                return lex_.skipBody(depth + 1);
                            }
                            return {};
                        },
                        nullptr, nullptr, &a.frameName);
                    Failed(e))
                    return e;
                set.animations.push_back(std::move(a));
                return {};
            },
            [&] { return "animation set " + Quote(set.name) + ": animation" + (a.frameName.empty() ? "" : " of " + Quote(a.frameName)); });
    }

    Error finishKey(AnimationData& a, AnimationKeyData& k, unsigned depth) {
        if (Error e = noChildren(depth); Failed(e)) return e;
        k.keyCount = std::uint32_t(a.keyTimes.size() - k.firstKey);
        a.keys.push_back(k);
        return {};
    }

    // Text key lists are mostly keys of the expected size at whole times
    // below 2^24: read as one run of numbers they cost a fraction of reading
    // key by key. True when the list was read so (every time a whole number
    // in that range, every count `want`); false, nothing read, otherwise.
    bool keysAtOnce(AnimationData& a, AnimationKeyData& k, std::uint32_t want) {
        if constexpr (Lexer::kViews) {
            return false;  // binary: times and counts lie in integer lists
        } else {
            const std::size_t per = 2 + std::size_t(want), total = std::size_t(k.declared) * per;
            if (total > lex_.remaining() / Lexer::kMinValueBytes) return false;
            const auto mark = lex_.mark();
            std::vector<float>& run = scratch_;
            run.resize(total);
            if (Failed(lex_.readFloats(run.data(), total))) {
                lex_.rewind(mark);
                return false;
            }
            for (std::size_t i = 0; i < total; i += per) {
                const float t = run[i];
                if (!(t >= 0 && t < 16777216.0f) || t != float(std::uint32_t(t)) || run[i + 1] != float(want)) {
                    lex_.rewind(mark);
                    return false;
                }
            }
            a.keyTimes.resize(std::size_t(k.firstKey) + k.declared);
            a.keyValues.resize(std::size_t(k.firstValue) + std::size_t(k.declared) * want);
            std::uint32_t* times = a.keyTimes.data() + k.firstKey;
            float* values = a.keyValues.data() + k.firstValue;
            for (std::size_t i = 0, j = 0; i < k.declared; ++i, j += per) {
                times[i] = std::uint32_t(run[j]);
                std::memcpy(values + i * want, run.data() + j + 2, want * sizeof(float));
            }
            return true;
        }
    }

    // A text key's time, which one exporter writes as -1 for a key before
    // the animation starts: such a whole negative number is taken (the key
    // is then left out, and counted) where the DWORD would refuse it.
    Error keyTime(std::uint32_t& time, bool& negative) {
        const auto at = lex_.mark();
        const Error e = lex_.readU32(time);
        if (e.code != Code::Syntax) return e;
        lex_.rewind(at);
        float f = 0;
        if (Failed(lex_.readFloat(f)) || !(f < 0) || f != std::floor(f)) return e;
        negative = true;
        return {};
    }

    Error animationKey(const AnimationSetData& set, AnimationData& a, unsigned depth) {
        if (Error e = openChild(depth); Failed(e)) return e;
        AnimationKeyData k;
        k.firstKey = std::uint32_t(a.keyTimes.size());
        k.firstValue = std::uint32_t(a.keyValues.size());
        // Nothing of a list that does not read is kept: its keys are taken
        // back from a's arrays unless the list was added.
        struct TakeBack {
            AnimationData& a;
            const AnimationKeyData& k;
            const std::size_t lists = a.keys.size();
            ~TakeBack() {
                if (a.keys.size() != lists) return;
                a.keyTimes.resize(k.firstKey);
                a.keyValues.resize(k.firstValue);
            }
        } takeBack{a, k};
        return tentative(
            depth,
            [&]() -> Error {
                if (Error e = lex_.readU32(k.type); Failed(e)) return e;
                if (Error e = lex_.readU32(k.declared); Failed(e)) return e;
                if (k.type > 4) {
                    a.keys.push_back(k);
                    return lex_.skipBody(depth);
                }
                if (k.declared > 0) {
                    // A key takes at least three values.
                    if (Error e = plausible(k.declared, 3, "more keys than the data holds"); Failed(e)) return e;
                    const std::uint32_t want = k.type == 0 ? 4 : k.type <= 2 ? 3 : 16;
                    if (keysAtOnce(a, k, want)) return finishKey(a, k, depth);
                    float skip[16];
                    for (std::uint32_t i = 0; i < k.declared; ++i) {
                        std::uint32_t tc[2];  // time, value count
                        bool negative = false;
                        if constexpr (Lexer::kViews) {
                            if (Error e = lex_.readU32s(tc, 2); Failed(e)) return e;
                        } else {
                            if (Error e = keyTime(tc[0], negative); Failed(e)) return e;
                            if (Error e = lex_.readU32(tc[1]); Failed(e)) return e;
                        }
                        const std::uint32_t time = tc[0], count = tc[1];
                        if (count != want || negative) {
                            if (Error e = plausible(count, 1, "a key with more values than the data holds"); Failed(e)) return e;
                            for (std::uint32_t left = count; left > 0;) {
                                const std::uint32_t step = std::min<std::uint32_t>(left, 16);
                                if (Error e = lex_.readFloats(skip, step); Failed(e)) return e;
                                left -= step;
                            }
                            ++(negative ? k.negativeTime : k.wrongSize);
                            continue;
                        }
                        const std::size_t at = a.keyValues.size();
                        a.keyValues.resize(at + want);
                        if (Error e = lex_.readFloats(a.keyValues.data() + at, want); Failed(e)) return e;
                        a.keyTimes.push_back(time);
                    }
                }
                return finishKey(a, k, depth);
            },
            [&] { return "animation set " + Quote(set.name) + ": key list of " + (a.frameName.empty() ? std::string("\"?\"") : Quote(a.frameName)); });
    }

    Lexer& lex_;
    Document& doc_;
    bool readAhead_;
    bool scene_;
    std::int32_t frame_ = -1;  // the enclosing frame's index in doc_.scene.frames
    std::vector<float> scratch_;  // key lists read at once
    std::unordered_map<std::string, NamedMaterial> named_;
    std::unordered_map<std::string, Material> byGuid_;
    std::unordered_map<std::string, NamedMaterial> nestedNamed_;
    std::unordered_map<std::string, Material> nestedByGuid_;
    // Every name and GUID remembered, in turn, so that an undeclared object
    // that does not read can take its own back.
    struct Remembered {
        std::unordered_map<std::string, NamedMaterial>* byName;
        std::unordered_map<std::string, Material>* byGuid;
        std::string key;
    };
    std::vector<Remembered> remembered_;
    std::vector<PendingReference> pending_;
    std::size_t partTemplates_ = 0;   // where the current part's templates start
    std::size_t nestedMaterials_ = 0; // Materials read inside frames and wrappers
    std::size_t framesRead_ = 0;
    Quirk unmatchedBraces_, secondHeaders_, undeclared_;
};

template <class Lexer>
Error ParseBody(Lexer& lex, Document& doc, const ParseOptions& options) noexcept {
    try {
        Parser<Lexer> parser(lex, doc, options.readAhead, options.scene);
        return parser.run();
    } catch (const std::bad_alloc&) {
        return MakeError(Code::NoMemory, lex.offset(), "out of memory");
    } catch (...) {
        return MakeError(Code::NoMemory, lex.offset(), "unexpected failure");
    }
}

}  // namespace
}  // namespace detail

Result<Document> Parse(std::span<const std::byte> file, ParseOptions options) noexcept {
    Result<Document> r;
    auto header = ReadHeader(file);
    if (!header.ok()) {
        r.error = header.error;
        return r;
    }
    r.value.header = header.value;
    std::span<const std::byte> body = file.subspan(kHeaderBytes);
    bool text = header.value.format == Format::Text || header.value.format == Format::TextZip;
    if (header.value.format == Format::TextZip || header.value.format == Format::BinaryZip) {
        auto in = Inflate(file);
        if (!in.ok()) {
            r.error = in.error;
            return r;
        }
        r.value.inflated = std::move(in.value);
        body = r.value.inflated;
    }
    Error e;
    if (text) {
        const char* b = reinterpret_cast<const char*>(body.data());
        detail::TextLexer lex(b, b + body.size(), kHeaderBytes);
        e = detail::ParseBody(lex, r.value, options);
    } else {
        detail::BinaryLexer lex(body.data(), body.data() + body.size(), kHeaderBytes, header.value.floatBits);
        e = detail::ParseBody(lex, r.value, options);
        r.value.refersToInput = header.value.format == Format::Binary;
    }
    if (detail::Failed(e)) {
        r.value = Document{};
        r.error = e;
    }
    return r;
}

}  // namespace xfile
