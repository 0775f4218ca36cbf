// Environment variables changed for one scope: each variable's value before its first change is
// kept, and every one is put back (or removed again) when the guard goes, however the scope ends (a
// failed ASSERT_* or QVERIFY returns early). Not copyable: one scope, one owner.
//
//   recplay::test::ScopedEnvironment environment;
//   environment.Set("PULSE_SERVER", server.Address().toStdString()).Unset("XDG_RUNTIME_DIR");
//
// In a Qt program the changes go through qputenv/qunsetenv, which take the lock that Qt's own
// readers of the environment take.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef QT_CORE_LIB
#include <QByteArray>
#include <QtGlobal>
#endif

namespace recplay::test {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() {
        // Newest first, so that a variable changed twice ends as it was before the first change.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                Put(it->first, *it->second);
            else
                Remove(it->first);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    ScopedEnvironment& Set(const std::string& name, std::string_view value) {
        Save(name);
        Put(name, std::string(value));
        return *this;
    }
    ScopedEnvironment& Unset(const std::string& name) {
        Save(name);
        Remove(name);
        return *this;
    }

    // What the variable holds now; nothing when it is not set.
    static std::optional<std::string> Get(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

private:
    void Save(const std::string& name) {
        for (const auto& [known, value] : saved_) {
            if (known == name)
                return;
        }
        saved_.emplace_back(name, Get(name));
    }
    static void Put(const std::string& name, const std::string& value) {
#ifdef QT_CORE_LIB
        qputenv(name.c_str(), QByteArray::fromStdString(value));
#else
        ::setenv(name.c_str(), value.c_str(), 1);
#endif
    }
    static void Remove(const std::string& name) {
#ifdef QT_CORE_LIB
        qunsetenv(name.c_str());
#else
        ::unsetenv(name.c_str());
#endif
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace recplay::test
