/*
 * Wraps JsonCpp for the other services: text is parsed into a Json::Value, single members become
 * text, and a value is written out in the styled layout, with no state kept between calls.
 */
#include "services/JsonText.h"

#include <json/json.h>

#include <memory>

bool ParseJson(const std::string& text, Json::Value& root) {
    try {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        // A bare value such as 12 also parses, so callers that need an object test the root's type
        // themselves.
        builder["strictRoot"] = false;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception&) {
        // JsonCpp throws on nesting beyond its stack limit; here that becomes an ordinary false.
        return false;
    }
}

bool ValueToText(const Json::Value& value, std::string& out) {
    switch (value.type()) {
    case Json::stringValue:
        out = value.asString();
        return true;
    case Json::nullValue:
        out.clear();
        return true;
    case Json::booleanValue:
        out = value.asBool() ? "true" : "false";
        return true;
    default:
        return false;
    }
}

std::string StyledJson(const Json::Value& value) {
    // The styled writer's layout is what the services and files expect.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(value);
#pragma GCC diagnostic pop
}
