/*
 * Filters the mod's text line by line: CheckModMetricsText cuts it at newlines, and one CChecker
 * per call judges each line and copies those that pass to the output. HELP and TYPE lines go
 * through Comment, samples through Sample, and both use the Take helpers, which eat what they
 * parse from the front of a string_view. The checker remembers families, series and the order of
 * families, so a line's fate depends on the accepted lines before it. Nothing is carried over to
 * the next call.
 */
#include "ModMetricsText.h"

#include "SharedUtil.Utf8.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{
    // These are the families RenderMetricsPage writes besides the process metrics. A new one there
    // needs an entry here, or the mod could report it too and the page would hold the family
    // twice.
    const char* const CORE_FAMILIES[] = {
        "kvx_build_info",
        "kvx_frames_total",
        "kvx_frame_work_seconds",
        "kvx_frame_interval_seconds",
        "kvx_pulse_seconds",
        "kvx_frame_rate_limit",
        "kvx_resets_total",
        "kvx_console_lines_total",
        "kvx_console_lines_dropped_total",
        "kvx_lifecycle_notifications_failed_total",
        "kvx_mod_metrics_invalid_lines_total",
    };
    // The process metrics, and whatever else a client library reports
    // under this prefix, are the host's.
    const char PROCESS_PREFIX[] = "process_";

    enum class EType
    {
        Untyped,
        Counter,
        Gauge,
        Histogram,
        Summary,
    };

    // What the accepted lines have said of a family so far. Without a TYPE line it stays Untyped;
    // bSamples closes it to later HELP and TYPE lines.
    struct SFamily
    {
        EType eType = EType::Untyped;
        bool  bHelp = false;
        bool  bType = false;
        bool  bSamples = false;
    };

    bool IsNameStart(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    }

    bool IsNameChar(char c)
    {
        return IsNameStart(c) || (c >= '0' && c <= '9');
    }

    bool IsBlank(char c)
    {
        return c == ' ' || c == '\t';
    }

    void SkipBlanks(std::string_view& text)
    {
        while (!text.empty() && IsBlank(text.front()))
            text.remove_prefix(1);
    }

    // A metric name (bLabel: a label name, without colons) from the front.
    bool TakeName(std::string_view& text, std::string_view& name, bool bLabel)
    {
        size_t i = 0;
        // A label name ends at a colon, a metric name runs through it: "a:b" gives "a" with bLabel
        // and "a:b" without.
        while (i < text.size() && IsNameChar(text[i]) && !(bLabel && text[i] == ':'))
            ++i;
        if (i == 0 || !IsNameStart(text[0]) || (text[0] >= '0' && text[0] <= '9'))
            return false;
        name = text.substr(0, i);
        text.remove_prefix(i);
        return true;
    }

    // Strict UTF-8: no overlong forms, nothing above U+10FFFF, no surrogates.
    bool IsUtf8(std::string_view text)
    {
        while (!text.empty())
        {
            int       iCodePoint = 0;
            const int iUsed = SharedUtil::DecodeUtf8Char(&iCodePoint, text.data(), static_cast<int>(text.size()));
            if (iUsed <= 0 || iCodePoint > 0x10FFFF || (iCodePoint >= 0xD800 && iCodePoint <= 0xDFFF) || iCodePoint < 0x20 || iCodePoint == 0x7F)
            {
                // Control characters fail along with bad code points; the tab is the one
                // exception, so it may stand in a help text or label value.
                if (!(iUsed == 1 && iCodePoint == '\t'))
                    return false;
            }
            text.remove_prefix(static_cast<size_t>(iUsed));
        }
        return true;
    }

    // Only the escapes the format knows: \\ and \n, and \" in label values.
    bool HasValidEscapes(std::string_view text, bool bQuote)
    {
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] != '\\')
                continue;
            // Steps onto the escaped character, so that in two backslashes and an n the second
            // backslash is used up and the n is a plain letter. A backslash at the very end
            // escapes nothing and fails.
            if (++i >= text.size())
                return false;
            if (text[i] != '\\' && text[i] != 'n' && !(bQuote && text[i] == '"'))
                return false;
        }
        return true;
    }

    // A sample value as the format's parsers take it: a decimal number with
    // an optional exponent, Inf with a sign or without, or NaN.
    bool IsValue(std::string_view text)
    {
        if (text == "NaN" || text == "Inf" || text == "+Inf" || text == "-Inf")
            return true;
        size_t i = 0;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t uiDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++uiDigits;
        if (i < text.size() && text[i] == '.')
            for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
                ++uiDigits;
        // Digits on either side of the point count together: "5." and ".5" pass, "." and "+" do
        // not.
        if (uiDigits == 0)
            return false;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
        {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-'))
                ++i;
            const size_t uiExponentStart = i;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9')
                ++i;
            if (i == uiExponentStart)
                return false;
        }
        return i == text.size();
    }

    // Milliseconds since the epoch, as a 64-bit integer.
    bool IsTimestamp(std::string_view text)
    {
        if (!text.empty() && text.front() == '-')
            text.remove_prefix(1);
        // Any 18 digits stay below the 64-bit limit of about 9.22e18, so the length check replaces
        // an overflow check.
        return !text.empty() && text.size() <= 18 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    struct SLabel
    {
        std::string strName;
        std::string strValue;   // as written, escapes kept
    };

    // "{name="value",...}" from the front, with an optional trailing comma.
    bool TakeLabels(std::string_view& text, std::vector<SLabel>& labels)
    {
        text.remove_prefix(1);
        for (;;)
        {
            SkipBlanks(text);
            // Ends both an empty set and one with a trailing comma: "{}" and "{a="1",}" pass.
            if (!text.empty() && text.front() == '}')
            {
                text.remove_prefix(1);
                return true;
            }
            std::string_view name;
            // Two leading underscores mark label names that Prometheus keeps for its own use.
            if (!TakeName(text, name, true) || (name.size() >= 2 && name.substr(0, 2) == "__"))
                return false;
            SkipBlanks(text);
            // The comma expressions drop the '=' and the blanks after it before the opening quote
            // is looked for, so blanks around the '=' are allowed.
            if (text.size() < 2 || text[0] != '=' || (text.remove_prefix(1), SkipBlanks(text), text.empty() || text.front() != '"'))
                return false;
            text.remove_prefix(1);
            size_t i = 0;
            // An escape is passed over as a pair, so that an escaped quote does not end the value.
            // A backslash as the last character takes i one beyond the end, hence the >= below.
            while (i < text.size() && text[i] != '"')
                i += text[i] == '\\' ? 2 : 1;
            if (i >= text.size())
                return false;
            const std::string_view value = text.substr(0, i);
            if (!HasValidEscapes(value, true) || !IsUtf8(value))
                return false;
            for (const SLabel& label : labels)
                if (label.strName == name)
                    return false;
            labels.push_back({ std::string(name), std::string(value) });
            text.remove_prefix(i + 1);
            SkipBlanks(text);
            if (!text.empty() && text.front() == ',')
                text.remove_prefix(1);
            else if (text.empty() || text.front() != '}')
                return false;
        }
    }

    // TakeLabels has refused repeated names, so the first match decides. With bNumber the value
    // must also parse: le="+Inf" does, le="big" does not.
    bool HasLabel(const std::vector<SLabel>& labels, const char* szName, bool bNumber)
    {
        for (const SLabel& label : labels)
            if (label.strName == szName)
                return !bNumber || IsValue(label.strValue);
        return false;
    }

    bool EndsWith(std::string_view text, std::string_view suffix)
    {
        return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
    }

    // Must see the lines of one text in their order. The checks that can refuse a line come before
    // its state is recorded, so a line left out has no effect on those after it.
    class CChecker
    {
    public:
        explicit CChecker(SString& strOut) : m_strOut(strOut) {}

        // False when the line is left out and counts.
        bool Line(std::string_view line)
        {
            // Both ends are trimmed here, so the parsers below need not expect blanks there. A
            // carriage return is not a blank: a sample line ending in one fails.
            while (!line.empty() && IsBlank(line.back()))
                line.remove_suffix(1);
            SkipBlanks(line);
            if (line.empty())
                return true;
            if (line.front() == '#')
                return Comment(line);
            return Sample(line);
        }

    private:
        bool Comment(std::string_view line)
        {
            std::string_view text = line.substr(1);
            SkipBlanks(text);
            const bool bHelp = text.substr(0, 5) == "HELP " || text.substr(0, 5) == "HELP\t";
            const bool bType = text.substr(0, 5) == "TYPE " || text.substr(0, 5) == "TYPE\t";
            if (!bHelp && !bType)
                return true;
            text.remove_prefix(5);
            SkipBlanks(text);
            std::string_view name;
            if (!TakeName(text, name, false) || (!text.empty() && !IsBlank(text.front())) || IsCoreMetricName(name.data(), name.size()))
                return false;
            SkipBlanks(text);
            const auto pKnown = m_Families.find(std::string(name));
            if (pKnown != m_Families.end() && (pKnown->second.bSamples || (bHelp ? pKnown->second.bHelp : pKnown->second.bType)))
                return false;
            EType eType = EType::Untyped;
            if (bHelp && (!HasValidEscapes(text, false) || !IsUtf8(text)))
                return false;
            if (!bHelp)
            {
                static const std::pair<const char*, EType> TYPES[] = {
                    { "counter", EType::Counter }, { "gauge", EType::Gauge }, { "histogram", EType::Histogram },
                    { "summary", EType::Summary }, { "untyped", EType::Untyped },
                };
                const auto pType = std::find_if(std::begin(TYPES), std::end(TYPES), [&](const auto& type) { return text == type.first; });
                if (pType == std::end(TYPES))
                    return false;
                eType = pType->second;
            }
            // Comes last of the checks because it moves the current family on; a bad line that did
            // so would close the family before it.
            if (!Enter(name))
                return false;
            SFamily& family = m_Families[std::string(name)];
            if (bHelp)
                family.bHelp = true;
            else
            {
                family.eType = eType;
                family.bType = true;
            }
            m_strOut.append(line.data(), line.size());
            m_strOut += '\n';
            return true;
        }

        bool Sample(std::string_view line)
        {
            std::string_view text = line;
            std::string_view name;
            if (!TakeName(text, name, false) || IsCoreMetricName(name.data(), name.size()))
                return false;
            std::vector<SLabel> labels;
            if (!text.empty() && text.front() == '{' && !TakeLabels(text, labels))
                return false;
            if (text.empty() || !IsBlank(text.front()))
                return false;
            SkipBlanks(text);
            const size_t           uiValueEnd = std::min(text.size(), text.find_first_of(" \t"));
            const std::string_view value = text.substr(0, uiValueEnd);
            std::string_view       rest = text.substr(uiValueEnd);
            SkipBlanks(rest);
            if (!IsValue(value) || (!rest.empty() && !IsTimestamp(rest)))
                return false;

            // The family: a histogram's or summary's base for its suffixed samples.
            const std::string_view familyName = FamilyOf(name);
            const auto             pFamily = m_Families.find(std::string(familyName));
            const EType            eType = pFamily != m_Families.end() ? pFamily->second.eType : EType::Untyped;
            const bool             bSuffixed = familyName.size() != name.size();
            // A histogram x has x_bucket, x_sum and x_count but no plain x, and each bucket needs
            // a numeric le.
            if (eType == EType::Histogram && (!bSuffixed || (EndsWith(name, "_bucket") && !HasLabel(labels, "le", true))))
                return false;
            // A summary's plain samples are its quantiles; _sum and _count need no such label.
            if (eType == EType::Summary && !bSuffixed && !HasLabel(labels, "quantile", true))
                return false;
            // Catches buckets whose histogram was not declared: x_bucket{le="1"} without a TYPE
            // line for x before it.
            if (eType != EType::Histogram && HasLabel(labels, "le", false) && EndsWith(name, "_bucket"))
                return false;
            // Sorting makes the key independent of the labels' order: a{y="2",x="1"} and
            // a{x="1",y="2"} both give "a", "x=1" and "y=2" joined by newlines. A newline cannot
            // occur inside a part, since the text was split at them. The timestamp is not in the
            // key, so a new one does not make a new series.
            std::sort(labels.begin(), labels.end(), [](const SLabel& a, const SLabel& b) { return a.strName < b.strName; });
            std::string strSeries(name);
            for (const SLabel& label : labels)
                strSeries += "\n" + label.strName + "=" + label.strValue;
            if (m_Series.count(strSeries) || !Enter(familyName))
                return false;
            m_Series.insert(std::move(strSeries));

            m_Families[std::string(familyName)].bSamples = true;
            m_strOut.append(line.data(), line.size());
            m_strOut += '\n';
            return true;
        }

        // With x declared as a histogram, x_sum belongs to x; with x unknown or a counter, x_sum
        // is a family of its own. A summary claims _sum and _count but not _bucket. The TYPE line
        // must therefore come before the samples.
        std::string_view FamilyOf(std::string_view name) const
        {
            for (const char* szSuffix : { "_bucket", "_sum", "_count" })
            {
                if (!EndsWith(name, szSuffix))
                    continue;
                const std::string_view base = name.substr(0, name.size() - strlen(szSuffix));
                const auto             pFamily = m_Families.find(std::string(base));
                if (pFamily == m_Families.end())
                    continue;
                if (pFamily->second.eType == EType::Histogram || (pFamily->second.eType == EType::Summary && strcmp(szSuffix, "_bucket") != 0))
                    return base;
            }
            return name;
        }

        // The family's lines must be together: one that was left for
        // another cannot be taken up again.
        bool Enter(std::string_view name)
        {
            // For lines of a, a, b, a: the first makes a current, the second changes nothing, b
            // puts a into m_Left, and the last is refused.
            if (name == m_strCurrent)
                return true;
            if (m_Left.count(std::string(name)))
                return false;
            if (!m_strCurrent.empty())
                m_Left.insert(m_strCurrent);
            m_strCurrent = std::string(name);
            return true;
        }

        SString&                       m_strOut;
        std::map<std::string, SFamily> m_Families;
        std::set<std::string>          m_Left;
        std::set<std::string>          m_Series;
        // Empty until the first line is accepted; TakeName gives no empty names, so no family can
        // match it by chance.
        std::string                    m_strCurrent;
    };
}

bool IsCoreMetricName(const char* pName, size_t uiLength)
{
    const std::string_view name(pName, uiLength);
    if (name.substr(0, sizeof(PROCESS_PREFIX) - 1) == PROCESS_PREFIX)
        return true;
    for (const char* szFamily : CORE_FAMILIES)
    {
        const std::string_view family(szFamily);
        if (name.substr(0, family.size()) != family)
            continue;
        // A shared prefix is not enough: kvx_pulse_seconds_sum is the core's,
        // kvx_pulse_seconds_max is free for the mod. The suffixes are reserved for the core's
        // counters and gauges too.
        const std::string_view suffix = name.substr(family.size());
        if (suffix.empty() || suffix == "_bucket" || suffix == "_sum" || suffix == "_count" || suffix == "_created")
            return true;
    }
    return false;
}

uint64_t CheckModMetricsText(const char* pText, size_t uiLength, SString& strOut)
{
    uint64_t ullInvalid = 0;
    CChecker checker(strOut);
    std::string_view text(pText ? pText : "", pText ? uiLength : 0);
    while (!text.empty())
    {
        const size_t uiEnd = std::min(text.size(), text.find('\n'));
        if (!checker.Line(text.substr(0, uiEnd)))
            ++ullInvalid;
        // Drops the line with its newline; for a last line without one, uiEnd + 1 would go past
        // the end, which remove_prefix does not allow.
        text.remove_prefix(std::min(text.size(), uiEnd + 1));
    }
    return ullInvalid;
}
