#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

class PackageManager;
struct _xmlNode;

// The platform version of the last packages list read; kept after the
// manager is gone.
extern int g_platformVersion;

// One installed app from the phone's packages list.
struct Package {
    std::string name;
    std::optional<std::string> installer;  // none when the attribute is absent
    std::string codePath;
    int versionCode = 0;
    int signatureCount = 0;
    std::vector<int> certIndices;
    PackageManager* owner = nullptr;

    // "data/data/" + name, made once.
    const char* GetDataPath();
    // The key of each cert index, in order; none for an index without a
    // stored key. Made once; a copy is returned.
    std::vector<std::optional<std::string>> GetKeys();

private:
    std::string dataPath_;
    std::vector<std::optional<std::string>> keys_;
};

// Reads "data/system/packages.xml" below the current directory on
// construction. An unreadable or malformed file gives an empty list.
class PackageManager {
public:
    PackageManager();
    ~PackageManager();
    PackageManager(const PackageManager&) = delete;
    PackageManager& operator=(const PackageManager&) = delete;

    // The packages in file order; the manager owns them.
    std::vector<Package*> GetPackages() const;
    // True when the file is there but could not be read or parsed; false
    // for a file read and for one that is absent.
    bool Unreadable() const { return unreadable_; }
    // The stored key of `index`; null when there is none.
    const std::string* GetCertificate(int index) const;

private:
    friend struct Package;
    void ParsePackages(const char* path);
    void ReadPackage(_xmlNode* node);
    void ReadSignatures(Package* package, _xmlNode* sigs);
    bool AddCertificate(int index, const std::string& key);

    std::vector<std::unique_ptr<Package>> packages_;
    std::vector<std::optional<std::string>> keyTable_;
    bool unreadable_ = false;
};

// Reads a number like atoi (leading blanks and a sign; stops at the first
// non-digit; no digits give 0) but saturates at the int range.
int ParseDecimal(const char* text);
