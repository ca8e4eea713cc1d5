/*
 * Loads the phone's packages list into memory: the constructor parses the XML once, and each
 * accepted package element becomes a Package owned by the manager. Signing keys are held once, in
 * keyTable_ by cert index, while packages keep only the indices, since a cert element may name an
 * index without repeating its key. GetKeys resolves them through owner on first use, so the
 * manager must still exist then. A refused package or cert is logged and skipped, and parsing goes
 * on.
 */
#include "backup/PackageManager.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <new>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "backup/Deleters.h"

int g_platformVersion = 0;

namespace {

constexpr const char* kPackagesFile = "data/system/packages.xml";
// Cert indices are small table positions; anything else is refused.
constexpr int kMaxCertIndex = 65536;

bool IsElement(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// Keeps an absent attribute (none) apart from an empty one (""). xmlGetProp hands over an
// allocated copy, which must be released with xmlFree once the text is taken.
std::optional<std::string> Attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, BAD_CAST name);
    if (!value) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// An absent attribute and one without digits both give 0.
int NumberAttribute(xmlNode* node, const char* name) {
    std::optional<std::string> text = Attribute(node, name);
    return text ? ParseDecimal(text->c_str()) : 0;
}

// A name that is usable as one folder name of the data tree.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

int ParseDecimal(const char* text) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Clamping at INT_MAX + 1 in every round keeps the long long from overflowing on long
        // input, yet leaves room for INT_MIN: "-99999999999" stops at 2147483648 and negates to
        // exactly -2147483648, while the positive form is cut to 2147483647 below.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);
}

// The name must be set before the first call, since the path is not rebuilt later. The pointer
// stays good as long as the package does.
const char* Package::GetDataPath() {
    if (dataPath_.empty()) dataPath_ = "data/data/" + name;
    return dataPath_.c_str();
}

std::vector<std::optional<std::string>> Package::GetKeys() {
    // Looking keys up here rather than while parsing lets an index refer to a key that stands
    // later in the file.
    if (keys_.empty()) {
        for (int index : certIndices) {
            const std::string* key = owner ? owner->GetCertificate(index) : nullptr;
            keys_.push_back(key ? std::optional<std::string>(*key) : std::nullopt);
        }
    }
    return keys_;
}

PackageManager::PackageManager() {
    ParsePackages(kPackagesFile);
}

PackageManager::~PackageManager() = default;

std::vector<Package*> PackageManager::GetPackages() const {
    std::vector<Package*> list;
    list.reserve(packages_.size());
    for (const auto& package : packages_) list.push_back(package.get());
    return list;
}

const std::string* PackageManager::GetCertificate(int index) const {
    // The sign is tested before the cast, which would turn a negative index into a huge one. The
    // returned pointer goes into keyTable_, so a later resize of the table makes it invalid.
    if (index < 0 || static_cast<size_t>(index) >= keyTable_.size() || !keyTable_[index]) return nullptr;
    return &*keyTable_[index];
}

void PackageManager::ParsePackages(const char* path) {
    // No network; libxml2's own report goes to our log instead of stderr.
    XmlDocPtr doc(xmlReadFile(path, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        const xmlError* error = xmlGetLastError();
        if (error && error->message) LogPrint(LOG_WARN, "%s: %s", path, error->message);
        LogPrint(LOG_ERROR, "failed to parse %s\n", path);
        // The parser fails for an absent file too; only a path that exists counts as unreadable.
        unreadable_ = FileExists(path) || DirectoryExists(path);
        return;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) {
        LogPrint(LOG_ERROR, "failed to get root element at %s\n", path);
        unreadable_ = true;
        return;
    }
    if (!IsElement(root, "packages")) {
        LogPrint(LOG_ERROR, "expect root element <packages> instead of %s\n",
                 reinterpret_cast<const char*>(root->name));
        return;
    }
    // Only direct children of the root are looked at. If the platform version occurs more than
    // once, the last one stays.
    for (xmlNode* child = root->children; child; child = child->next) {
        if (IsElement(child, "package"))
            ReadPackage(child);
        else if (IsElement(child, "last-platform-version"))
            g_platformVersion = NumberAttribute(child, "internal");
    }
}

void PackageManager::ReadPackage(xmlNode* node) {
    std::optional<std::string> name = Attribute(node, "name");
    std::optional<std::string> codePath = Attribute(node, "codePath");
    if (!name || !codePath) {
        LogPrint(LOG_ERROR, "package without %s skipped (line %ld)", name ? "codePath" : "name",
                 static_cast<long>(xmlGetLineNo(node)));
        return;
    }
    // The name becomes a folder of the data tree and a backup file's name.
    if (!IsPlainName(*name)) {
        LogPrint(LOG_ERROR, "package name [%s] is not a plain name, skipped", name->c_str());
        return;
    }
    auto package = std::make_unique<Package>();
    package->owner = this;
    package->name = std::move(*name);
    package->codePath = std::move(*codePath);
    package->installer = Attribute(node, "installer");
    package->versionCode = NumberAttribute(node, "version");
    for (xmlNode* child = node->children; child; child = child->next) {
        if (IsElement(child, "sigs")) ReadSignatures(package.get(), child);
    }
    // The vector may move its unique_ptrs as it grows, but each Package keeps its address, so the
    // pointers from GetPackages stay usable.
    packages_.push_back(std::move(package));
}

void PackageManager::ReadSignatures(Package* package, xmlNode* sigs) {
    package->signatureCount = NumberAttribute(sigs, "count");
    for (xmlNode* cert = sigs->children; cert; cert = cert->next) {
        if (!IsElement(cert, "cert")) continue;
        int index = NumberAttribute(cert, "index");
        if (index < 0 || index >= kMaxCertIndex) {
            LogPrint(LOG_ERROR, "cert index %d out of range", index);
            continue;
        }
        std::optional<std::string> key = Attribute(cert, "key");
        // A cert without a key is still recorded, as a reference to a key stored under that index
        // by another cert. One whose key could not be stored is left out.
        if (key && !AddCertificate(index, *key)) continue;
        package->certIndices.push_back(index);
    }
}

bool PackageManager::AddCertificate(int index, const std::string& key) {
    try {
        // Gaps stay none: index 5 in a table of 2 grows it to 6 slots, with 2 to 4 unset. The
        // caller's range check keeps the index non-negative and bounds the growth. A repeated
        // index takes the newest key.
        if (static_cast<size_t>(index) >= keyTable_.size())
            keyTable_.resize(static_cast<size_t>(index) + 1);
        keyTable_[index] = key;
    } catch (const std::bad_alloc&) {
        LogPrint(LOG_ERROR, "failed to PackageManager::AddCertificate realloc");
        return false;
    }
    return true;
}
