#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <memory>
#include <unordered_map>

// The statements one connection keeps prepared, by their text, for either
// engine. Statement texts with their literals inside are many and
// short-lived; the station's fixed statements are a handful. Past the
// capacity, the one used longest ago is freed (a Statement frees its handle
// when destroyed, so the cache must go before the connection it prepared on).
template <class Statement> class StatementCache {
public:
    static constexpr std::size_t kCapacity = 64;

    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement kept for sql, or the one prepare() makes for it
    // (std::unique_ptr<Statement>); what prepare throws goes to the caller
    // and nothing is kept.
    template <class Prepare> Statement& get(const QString& sql, Prepare&& prepare) {
        ++m_clock;
        auto it = m_entries.find(sql);
        if (it != m_entries.end()) {
            it->second.lastUse = m_clock;
            return *it->second.statement;
        }
        std::unique_ptr<Statement> made = prepare(sql);
        if (m_entries.size() >= kCapacity) {
            auto oldest = m_entries.begin();
            for (auto i = m_entries.begin(); i != m_entries.end(); ++i)
                if (i->second.lastUse < oldest->second.lastUse)
                    oldest = i;
            m_entries.erase(oldest);
        }
        return *m_entries.emplace(sql, Entry{std::move(made), m_clock}).first->second.statement;
    }

    void erase(const QString& sql) { m_entries.erase(sql); }
    void clear() { m_entries.clear(); }
    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::unique_ptr<Statement> statement;
        quint64 lastUse = 0;
    };
    std::unordered_map<QString, Entry> m_entries;
    quint64 m_clock = 0;
};
