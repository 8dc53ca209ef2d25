#pragma once
// The one URL type of the system: an RFC 3986 reference split into its
// components, lenient enough for what browsers send. Components hold their
// percent-encoded form as written (non-ASCII bytes outside the host are
// percent-encoded on parse, as browsers send them); the decoded* accessors
// decode them. An internationalised host name is held in the ASCII form
// browsers send (IDNA, UTS #46 as the URL standard applies it), beside the
// Unicode name that ASCII form stands for, for display.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

struct QueryItem {
    std::string name;                  // decoded
    std::optional<std::string> value;  // decoded; absent for "?flag"
    bool operator==(const QueryItem&) const = default;
};

struct Url {
    std::optional<std::string> scheme;    // as written (compare with lowercasedScheme())
    std::optional<std::string> user;      // percent-encoded
    std::optional<std::string> password;  // percent-encoded
    // As written, IPv6 literals with their brackets; an internationalised
    // name in its ASCII form ("xn--bcher-kva.example").
    std::optional<std::string> host;
    std::optional<int> port;
    std::string path;                     // percent-encoded
    std::optional<std::string> query;     // percent-encoded, without "?"
    std::optional<std::string> fragment;  // percent-encoded, without "#"
    // An internationalised host name as the ASCII form reads back
    // ("bücher.example" for "BÜCHER.Example"); absent when the host was
    // ASCII already or maps to plain ASCII.
    std::optional<std::string> displayHost;

    bool operator==(const Url&) const = default;

    // Parses an absolute URL or a relative reference. Refuses text with
    // ASCII control characters or spaces, a bad port, an empty host in an
    // authority that has user information or a port, and malformed IPv6
    // literals. Leading and trailing ASCII white space is an error too.
    // Forms that parsers (and so the HTTP library) read differently are
    // refused as well: more than one "@" or a backslash in the authority, a
    // host with a percent-escape or other characters outside the
    // registered-name set, IPv6 zone identifiers, and http/https URLs
    // without "//" and a non-empty host. "host:" (empty port) is the default
    // port. A non-ASCII host is taken when IDNA maps it to an ASCII name
    // within that set, and refused otherwise.
    static std::optional<Url> parse(std::string_view text);

    // Serialises the components back to text: the form that is sent.
    std::string toString() const;
    // The same with an internationalised host in Unicode: the form that is
    // shown. Both parse back to the same host.
    std::string displayString() const;

    bool isAbsolute() const { return scheme.has_value(); }
    std::string lowercasedScheme() const;  // "" when there is none
    std::string lowercasedHost() const;    // "" when there is none
    // The port, or the scheme's default (80 for http, 443 for https).
    std::optional<int> effectivePort() const;

    std::optional<std::string> decodedUser() const;
    std::optional<std::string> decodedPassword() const;
    std::string decodedPath() const;
    // The last path segment, percent-encoded as written, trailing slashes
    // ignored ("b" for "/a/b/"; "" for "/" or "").
    std::string lastPathSegment() const;

    // Query items in order, names and values percent-decoded ("+" stays "+").
    // An absent query gives no items; "?" alone gives none either, and empty
    // pieces ("a=1&&b") are skipped.
    std::vector<QueryItem> queryItems() const;
    // Rewrites the query from decoded items; an empty list removes the query
    // and its "?". An item equal to one already in the query keeps that one's
    // text as written (signatures depend on the exact escaping); other items
    // are percent-encoded, "+", "&", "#" and "%" included, "=" only in names.
    void setQueryItems(const std::vector<QueryItem>& items);

    // RFC 3986 section 5.2 reference resolution against this (absolute) URL.
    // A reference that does not parse is cleaned as browsers do (surrounding
    // white space and controls dropped, tabs and line breaks removed) and
    // percent-encoded (a space becomes %20), then resolved. "http:g" against
    // an http base is the relative "g". Absent when this URL is not absolute
    // or the reference does not parse even so.
    std::optional<Url> resolve(std::string_view reference) const;
};

// Percent-encodes every byte outside the unreserved set (ALPHA DIGIT - . _ ~)
// and outside `alsoAllowed`.
std::string percentEncode(std::string_view text, std::string_view alsoAllowed = {});
// Decodes %XX escapes; a malformed escape is kept as written.
std::string percentDecode(std::string_view text);

}  // namespace tavro
