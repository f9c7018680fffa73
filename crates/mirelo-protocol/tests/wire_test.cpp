/*
 * Checks the newline-ended JSON-RPC lines exchanged with an adapter: writing them, reading them
 * back and cutting them out of a byte stream. Output notifications have a second, faster reader,
 * decode_adapter_output, which takes one exact shape and returns false for other lines; the strict
 * reader then decides. The tests hold both readers to the same answers, and the fast writer to the
 * same bytes as the general one. Lines that cannot be read become adapter/log messages instead of
 * errors for the caller.
 */
#include "mirelo/wire.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mirelo {
namespace {

using nlohmann::json;

TEST(WireEncode, EnvelopesKeepTheirOrderAndInnerObjectsAreSorted) {
    // The request envelope starts with "id", while the responses and notifications below start
    // with "jsonrpc". The params are passed as run_id, args, env and come out sorted.
    auto request = encode_request(
        7, "runFile", json{{"run_id", "run-1"}, {"args", json::array()}, {"env", json::object()}});
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(
        *request,
        R"({"id":7,"jsonrpc":"2.0","method":"runFile","params":{"args":[],"env":{},"run_id":"run-1"}})"
        "\n");
    EXPECT_EQ(encode_result_response(json(3), json{{"run_id", "x"}, {"accepted", true}}),
              "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"accepted\":true,\"run_id\":\"x\"}}\n");
    // A null id is written out as null, not left out of the response.
    EXPECT_EQ(encode_error_response(json(nullptr), RpcErrorObj{-32601, "Method not found: x"}),
              "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32601,\"message\":\"Method "
              "not found: x\"}}\n");
    EXPECT_EQ(encode_notification("execution/stdout", json{{"text", "a\nb"}, {"run_id", "r"}}),
              "{\"jsonrpc\":\"2.0\",\"method\":\"execution/"
              "stdout\",\"params\":{\"run_id\":\"r\",\"text\":\"a\\nb\"}}\n");
}

TEST(WireEncode, RequestWithInvalidUtf8FailsWithTheWritersText) {
    // A lone FF byte is not valid UTF-8. A request carrying it is not encoded at all, and the
    // caller gets the reason as text.
    auto request = encode_request(1, "stdin", json{{"data", std::string("\xff")}});
    ASSERT_FALSE(request.has_value());
    EXPECT_NE(request.error().find("UTF-8"), std::string::npos) << request.error();
    // The adapters' lines replace what they cannot write instead.
    EXPECT_EQ(encode_notification("m", json{{"text", std::string("a\xff")}}),
              "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"text\":\"a\xEF\xBF\xBD\"}}\n");
}

TEST(WireRecords, CapabilitiesAndInitializeResult) {
    // An empty object is a valid set of capabilities with all flags off, but a flag of the wrong
    // type fails the whole read.
    auto empty = capabilities_from_json(json::object());
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, Capabilities{});
    EXPECT_FALSE(capabilities_from_json(json{{"repl", 1}}).has_value());

    json result =
        json::parse(R"({"protocol":"mirelo-language/1","adapter_name":"a","adapter_version":"0.1.0",
        "runtime_version":"r","capabilities":{"run_file":true,"extra":1},"unknown":2})");
    auto parsed = initialize_result_from_json(result);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_TRUE(parsed->capabilities.run_file);
    EXPECT_FALSE(parsed->capabilities.run_project);
    // The capabilities object itself is required, although the flags inside it are not. The parsed
    // record is a separate value, so it can still be written below.
    result.erase("capabilities");
    EXPECT_EQ(initialize_result_from_json(result).error(), "missing field `capabilities`");
    // Writing drops the unknown keys "extra" and "unknown" and spells out the five flags that the
    // input left out, so reading and writing back need not give the same text.
    EXPECT_EQ(
        initialize_result_object(*parsed).dump(),
        R"({"adapter_name":"a","adapter_version":"0.1.0","capabilities":{"build":false,"diagnostics":false,)"
        R"("format":false,"repl":false,"run_file":true,"run_project":false},"protocol":"mirelo-language/1",)"
        R"("runtime_version":"r"})");
}

TEST(WireDecode, BlankLinesAreNoops) {
    // The last row holds a no-break space and an ideographic space, so blank is judged by Unicode
    // white space, not by ASCII alone. An empty string counts as blank too.
    for (std::string_view raw : {"\n", "   \t\r\n", "", "\xC2\xA0\xE3\x80\x80\n"}) {
        auto d = decode_adapter_line(raw);
        EXPECT_EQ(d.message.method, "adapter/noop") << raw;
        EXPECT_FALSE(d.malformed);
        EXPECT_TRUE(d.message.params.is_null());
    }
}

TEST(WireDecode, WellFormedMessages) {
    // An empty object is well formed and differs from a blank line: it has no method, where a
    // blank line gets adapter/noop.
    auto empty = decode_adapter_line("{}\n");
    EXPECT_FALSE(empty.malformed);
    EXPECT_FALSE(empty.message.id || empty.message.method || empty.message.result ||
                 empty.message.error);
    EXPECT_TRUE(empty.message.params.is_null());

    // Null in these four fields reads the same as an absent field, and an unknown key is skipped.
    auto nulls =
        decode_adapter_line(R"({"id":null,"method":null,"result":null,"error":null,"x":[1]})");
    EXPECT_FALSE(nulls.malformed);
    EXPECT_FALSE(nulls.message.id || nulls.message.method || nulls.message.result ||
                 nulls.message.error);

    // A response with both result and error is accepted and both are kept, so the choice between
    // them falls to the caller. The extra "data" in the error is dropped.
    auto both = decode_adapter_line(
        R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":-1,"message":"m","data":0}})"
        "\r\n");
    ASSERT_FALSE(both.malformed);
    ASSERT_TRUE(both.message.error);
    EXPECT_EQ(*both.message.error, (RpcErrorObj{-1, "m"}));
    EXPECT_TRUE(both.message.result);

    // Keys inside free-form values may repeat; invalid UTF-8 is replaced, not refused.
    auto note = decode_adapter_line(
        "{\"method\":\"execution/stdout\",\"params\":{\"text\":\"a\xff\",\"k\":1,\"k\":2}}\n");
    // The assertion comes first because the message would be meaningless for a malformed line. The
    // repeated "k" is allowed here, while a repeated top-level or error key is refused in the next
    // test.
    ASSERT_FALSE(note.malformed) << *note.malformed;
    EXPECT_EQ(note.message.params["text"], "a\xEF\xBF\xBD");
}

TEST(WireDecode, MalformedLinesBecomeLogMessages) {
    // The rows cover broken JSON, values that are not objects, text after the object, repeated
    // keys and faulty error objects. The code 2147483648 is one more than a signed 32-bit integer
    // can hold.
    for (std::string_view raw : {
             "{",
             "[]",
             "\"text\"",
             "42",
             "null",
             "{} {}",
             "{}x",
             R"({"method":1})",
             R"({"id":1,"id":2})",
             R"({"method":"a","method":"b"})",
             R"({"error":{"code":1}})",
             R"({"error":{"message":"m"}})",
             R"({"error":{"code":"1","message":"m"}})",
             R"({"error":{"code":2147483648,"message":"m"}})",
             R"({"error":{"code":1.5,"message":"m"}})",
             R"({"error":{"code":1,"message":"a","message":"b"}})",
             R"({"error":"boom"})",
         }) {
        auto d = decode_adapter_line(raw);
        // This must stop the test on failure, since the reason is dereferenced below.
        ASSERT_TRUE(d.malformed) << raw;
        EXPECT_EQ(d.message.method, "adapter/log");
        EXPECT_EQ(d.message.params["level"], "warn");
        EXPECT_EQ(d.message.params["message"],
                  "Malformed JSON-RPC message skipped: " + *d.malformed);
        // No id survives, even from a line that had one, so a malformed line cannot be matched to
        // a pending request.
        EXPECT_FALSE(d.message.id || d.message.result || d.message.error);
    }
}

// Texts that exercise every escape the writers produce, and bytes the reader repairs.
std::vector<std::string> output_texts() {
    std::string every_byte;
    // Stops at 7F because a single byte from 80 up is not valid UTF-8 and would be replaced, so it
    // would not come back unchanged.
    for (int c = 0; c < 0x80; ++c) {
        every_byte += static_cast<char>(c);
    }
    // The length 8 is given because a string built from the bare literal would end at the NUL: 3 +
    // 1 + 4 bytes.
    return {"",
            "plain\n",
            "tab\there\r\nnew line",
            "quote \" backslash \\ slash /",
            "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80",
            std::string("nul\0byte", 8),
            every_byte,
            std::string(70000, 'x')};
}

TEST(WireOutput, EncodedLikeTheJsonWriter) {
    auto texts = output_texts();
    // Added here and not in output_texts, because the round-trip test below expects the decoded
    // text to equal its input, and replaced bytes would break that.
    texts.push_back("bad \xff byte \xC3"); // replaced by both
    // The run ids need escaping and repair as well, so the fast writer must treat them like the
    // text and not copy them through.
    for (const std::string run_id : {"run-1", "we\"ird\\id\n", "\xfe"}) {
        for (const auto& text : texts) {
            for (std::string_view method : {"execution/stdout", "execution/stderr"}) {
                // Byte equality matters because the fast reader depends on the exact key order and
                // spacing: a difference here could send output down the slower path.
                EXPECT_EQ(encode_output_notification(method, run_id, text),
                          encode_notification(method, json{{"run_id", run_id}, {"text", text}}))
                    << text.substr(0, 40);
            }
        }
    }
}

TEST(WireOutput, FastRoadReadsWhatTheStrictReaderReads) {
    for (const auto& text : output_texts()) {
        for (const bool error : {false, true}) {
            const std::string method = error ? "execution/stderr" : "execution/stdout";
            const std::string line = encode_output_notification(method, "run-9", text);
            OutputStream stream;
            std::string decoded, scratch;
            // The decoder fills stream and decoded, so they are read only after it has returned
            // true.
            ASSERT_TRUE(decode_adapter_output(line, stream, decoded, scratch))
                << line.substr(0, 80);
            EXPECT_EQ(stream, error ? OutputStream::Stderr : OutputStream::Stdout);
            EXPECT_EQ(decoded, text);
            // Cuts off the line feed that the writer added, leaving the bare JSON object for the
            // strict reader.
            auto strict = parse_rpc_message(std::string_view(line).substr(0, line.size() - 1));
            ASSERT_TRUE(strict) << strict.error();
            EXPECT_EQ(strict->method, method);
            // A third route, decode_adapter_line, must agree with the other two on method and
            // params.
            EXPECT_EQ(strict->params["text"], text);
            // The message the line decodes to is the strict reader's.
            auto d = decode_adapter_line(line);
            EXPECT_FALSE(d.malformed);
            EXPECT_EQ(d.message.method, method);
            EXPECT_EQ(d.message.params, strict->params);
            EXPECT_FALSE(d.message.id || d.message.result || d.message.error);
        }
    }
    // Escapes the writers never use but the reader takes all the same; invalid UTF-8 is
    // repaired before the line is read, CR LF and spaces around it are trimmed.
    const struct {
        std::string line;
        std::string text;
    } more[] = {
        {R"({"jsonrpc":"2.0","method":"execution/stdout","params":{"run_id":"r","text":"\u00e9\u20AC\/"}})",
         "\xC3\xA9\xE2\x82\xAC/"},
        {"{\"jsonrpc\":\"2.0\",\"method\":\"execution/stdout\",\"params\":{\"run_id\":\"r\","
         "\"text\":\"a\xff\"}}\r\n",
         "a\xEF\xBF\xBD"},
        {"  {\"jsonrpc\":\"2.0\",\"method\":\"execution/stdout\",\"params\":{\"run_id\":\"\","
         "\"text\":\"\\u0000\"}}  \n",
         std::string(1, '\0')},
    };
    for (const auto& c : more) {
        OutputStream stream;
        std::string decoded, scratch;
        ASSERT_TRUE(decode_adapter_output(c.line, stream, decoded, scratch)) << c.line;
        EXPECT_EQ(decoded, c.text);
        // The full decoder must give the same text, so a caller may use either one for these
        // lines.
        EXPECT_EQ(decode_adapter_line(c.line).message.params["text"], c.text);
    }
}

TEST(WireOutput, EveryOtherLineIsLeftToTheStrictReader) {
    // Each is read by the strict reader alone; its verdict (a message or a malformed
    // line) is what the client sees.
    const struct {
        std::string_view line;
        // Tells whether decode_adapter_line must report the line as malformed; the fast reader
        // returns false in both cases.
        bool malformed;
    } cases[] = {
        // other key orders, spacing and extra keys
        {R"({"method":"execution/stdout","jsonrpc":"2.0","params":{"run_id":"r","text":"a"}})",
         false},
        {R"({"jsonrpc":"2.0","method":"execution/stdout","params":{"text":"a","run_id":"r"}})",
         false},
        {R"({"jsonrpc": "2.0","method":"execution/stdout","params":{"run_id":"r","text":"a"}})",
         false},
        {R"({"jsonrpc":"2.0","method":"execution/stdout","params":{"run_id":"r","text":"a","x":1}})",
         false},
        {R"({"jsonrpc":"2.0","method":"execution/stdout","params":{"run_id":"r","text":7}})",
         false},
        {R"({"jsonrpc":"2.0","method":"execution/stdouts","params":{"run_id":"r","text":"a"}})",
         false},
        {R"({"jsonrpc":"2.0","method":"execution/started","params":{"run_id":"r","target":"file"}})",
         false},
        // a surrogate pair: decoded by the strict reader
        {R"({"jsonrpc":"2.0","method":"execution/stdout","params":{"run_id":"r","text":"\ud83d\ude00"}})",
         false},
        // what the strict reader refuses
        {R"({"jsonrpc":"2.0","method":"execution/stdout","params":{"run_id":"r","text":"a"}}})",
         true},
        {R"({"jsonrpc":"2.0","method":"execution/stdout","params":{"run_id":"r","text":"a"}},)",
         true},
        {R"({"jsonrpc":"2.0","method":"execution/stdout","params":{"run_id":"r","text":"a"})",
         true},
        {R"({"jsonrpc":"2.0","method":"execution/stdout","params":{"run_id":"r","text":"\q"}})",
         true},
        {R"({"jsonrpc":"2.0","method":"execution/stdout","params":{"run_id":"r","text":"\u12"}})",
         true},
        {R"({"jsonrpc":"2.0","method":"execution/stdout","params":{"run_id":"r","text":"\ud800"}})",
         true},
        {"{\"jsonrpc\":\"2.0\",\"method\":\"execution/"
         "stdout\",\"params\":{\"run_id\":\"r\",\"text\":\"a\tb\"}}",
         true},
        {R"({"jsonrpc":"2.0","method":"execution/stdout","params":{"run_id":"r","text":"a"}}{})",
         true},
        {R"({"jsonrpc":"2.0","method":"execution/stdout","params":{"run_id":"r","text":"a)", true},
    };
    for (const auto& c : cases) {
        OutputStream stream;
        std::string decoded, scratch;
        // False means "not mine", not "broken": rows with malformed set to false give it too. A
        // caller must pass such a line on to the strict reader and not drop it.
        EXPECT_FALSE(decode_adapter_output(c.line, stream, decoded, scratch)) << c.line;
        auto d = decode_adapter_line(c.line);
        EXPECT_EQ(d.malformed.has_value(), c.malformed) << c.line;
        // The verdict must also match parse_rpc_message on the same line, so the wrapper adds no
        // refusals of its own for these rows.
        EXPECT_EQ(d.malformed.has_value(), !parse_rpc_message(c.line).has_value()) << c.line;
    }
}

TEST(WireDecode, OnlyNonNegativeIntegerIdsMatch) {
    // The id is returned by value, so it outlives the temporary decoded message.
    auto id_of = [](std::string_view line) { return decode_adapter_line(line).message.id; };
    EXPECT_TRUE(response_id_matches(id_of(R"({"id":1})"), 1));
    // The largest unsigned 64-bit id does not fit a signed integer, so the comparison must be made
    // on unsigned values.
    EXPECT_TRUE(response_id_matches(id_of(R"({"id":18446744073709551615})"), UINT64_MAX));
    EXPECT_FALSE(response_id_matches(id_of(R"({"id":2})"), 1));
    EXPECT_FALSE(response_id_matches(id_of(R"({"id":"1"})"), 1));
    // 1.0 is numerically equal to 1 but is parsed as a floating-point number, so the type decides
    // before the value.
    EXPECT_FALSE(response_id_matches(id_of(R"({"id":1.0})"), 1));
    EXPECT_FALSE(response_id_matches(id_of(R"({"id":-1})"), 1));
    // A null id reads as absent and must not be taken for id 0.
    EXPECT_FALSE(response_id_matches(id_of(R"({"id":null})"), 0));
}

TEST(WireRequest, ParsesTheFourFields) {
    // A missing id reads as null, a null jsonrpc is accepted, and params may be an array. The
    // repeated "a" is tolerated because it lies inside the value of an unknown key.
    auto req = parse_rpc_request(
        R"({"jsonrpc":null,"method":"cancel","params":[1],"other":{"a":1,"a":2}})");
    ASSERT_TRUE(req.has_value()) << req.error();
    EXPECT_TRUE(req->id.is_null());
    EXPECT_EQ(req->method, "cancel");
    EXPECT_TRUE(req->params.is_array());
    // Unlike a message, a request must have a method. A repeated known key, a jsonrpc of the wrong
    // type and trailing text are refused as well.
    for (std::string_view bad :
         {R"({"id":1})", R"({"method":2})", R"({"jsonrpc":2,"method":"x"})",
          R"({"method":"x","method":"y"})", R"({"method":"x","params":1,"params":2})",
          R"({"method":"x"} 1)", "[]"}) {
        EXPECT_FALSE(parse_rpc_request(bad).has_value()) << bad;
    }
}

TEST(WireRead, RefusalsNameTheFieldAndWhatItHolds) {
    struct Case {
        const char* line;
        const char* message;
    };
    // The texts are compared whole, so a change of wording breaks this test. The two range rows
    // lie one step outside the 32-bit limits, at 2147483648 and -2147483649, and are reported as
    // bad values, not bad types.
    const Case messages[] = {
        {"[]", "invalid type: an array, expected a message object"},
        {R"({"method":1})", "invalid type for `method`: an integer, expected a string"},
        {R"({"method":true})", "invalid type for `method`: a boolean, expected a string"},
        {R"({"method":{}})", "invalid type for `method`: an object, expected a string"},
        {R"({"error":{"code":1}})", "missing field `message`"},
        {R"({"error":{"message":"m"}})", "missing field `code`"},
        {R"({"error":{"code":"1","message":"m"}})",
         "invalid type for `code`: a string, expected a 32-bit integer"},
        {R"({"error":{"code":1.5,"message":"m"}})",
         "invalid type for `code`: a floating-point number, expected a 32-bit integer"},
        {R"({"error":{"code":null,"message":"m"}})",
         "invalid type for `code`: null, expected a 32-bit integer"},
        {R"({"error":{"code":2147483648,"message":"m"}})",
         "invalid value for `code`: 2147483648 does not fit in 32 bits"},
        {R"({"error":{"code":-2147483649,"message":"m"}})",
         "invalid value for `code`: -2147483649 does not fit in 32 bits"},
        {R"({"error":{"code":1,"message":[]}})",
         "invalid type for `message`: an array, expected a string"},
        {R"({"error":"boom"})", "invalid type for `error`: a string, expected an object"},
    };
    for (const auto& c : messages) {
        auto read = parse_rpc_message(c.line);
        ASSERT_FALSE(read.has_value()) << c.line;
        EXPECT_EQ(read.error(), c.message) << c.line;
    }
    // A null method is a type error here, although parse_rpc_message treats it as absent; a
    // missing method has its own text.
    const Case requests[] = {
        {R"("x")", "invalid type: a string, expected a request object"},
        {R"({"id":1})", "missing field `method`"},
        {R"({"method":2})", "invalid type for `method`: an integer, expected a string"},
        {R"({"method":null})", "invalid type for `method`: null, expected a string"},
        {R"({"jsonrpc":2,"method":"x"})",
         "invalid type for `jsonrpc`: an integer, expected a string"},
    };
    for (const auto& c : requests) {
        auto read = parse_rpc_request(c.line);
        ASSERT_FALSE(read.has_value()) << c.line;
        EXPECT_EQ(read.error(), c.message) << c.line;
    }
    // The first problem in field order is the one reported: the second row lacks several fields
    // but names adapter_name, and the last row names runtime_version although capabilities is
    // missing too.
    const Case results[] = {
        {"[]", "invalid type for `result`: an array, expected an object"},
        {R"({"protocol":"p"})", "missing field `adapter_name`"},
        {R"({"protocol":1})", "invalid type for `protocol`: an integer, expected a string"},
        {R"({"protocol":"p","adapter_name":"a","adapter_version":"1","runtime_version":null})",
         "invalid type for `runtime_version`: null, expected a string"},
    };
    for (const auto& c : results) {
        // The rows must be valid JSON, since json::parse throws on a syntax error before the
        // function under test is reached.
        auto read = initialize_result_from_json(json::parse(c.line));
        ASSERT_FALSE(read.has_value()) << c.line;
        EXPECT_EQ(read.error(), c.message) << c.line;
    }
}

TEST(WireText, Utf8LossyReplacesEachMaximalInvalidPiece) {
    // One replacement stands for the longest start of a character that was cut short: E2 82 gives
    // one. ED A0 80 gives three, because A0 cannot follow ED and so each byte fails by itself; C0
    // 80 gives two for the same reason.
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xC3\x28", "\xEF\xBF\xBD("},
        {"a\xE2\x82", "a\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        // Ties the two functions together: a text is valid exactly when the repair leaves it
        // unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
    // White space is cut from both ends, including the no-break and ideographic spaces, while the
    // space between x and y stays.
    EXPECT_EQ(trim_unicode_space("\xC2\xA0 \t x y\r\n\xE3\x80\x80"), "x y");
    EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bx"),
              "\xE2\x80\x8Bx"); // zero width space is no white space
}

TEST(WireFraming, LineLimitCountsTheLineFeed) {
    constexpr std::size_t limit = 16;
    // Writing takes three steps in this order: prepare hands out room, the bytes are copied into
    // it, and commit adds them to what next_line can see.
    auto feed = [](LineBuffer& b, std::string_view bytes) {
        auto space = b.prepare(bytes.size());
        std::copy(bytes.begin(), bytes.end(), space.begin());
        b.commit(bytes.size());
    };
    std::string_view line;
    {
        LineBuffer b;
        // With its line feed the first line is exactly 16 bytes and passes; the second is 17 and
        // does not. The returned line keeps its line feed.
        feed(b, std::string(15, 'a') + "\n" + std::string(16, 'b') + "\n");
        ASSERT_EQ(b.next_line(line, limit), LineBuffer::Status::Line);
        EXPECT_EQ(line.size(), 16u);
        EXPECT_EQ(b.next_line(line, limit), LineBuffer::Status::TooLong);
    }
    {
        // A last line without its line feed may hold the whole limit.
        LineBuffer b;
        feed(b, std::string(16, 'c'));
        // Sixteen bytes without a line feed are not yet over the limit, so the buffer asks for
        // more. take_rest then hands over the unfinished line and empties the buffer, so the next
        // feed is counted from zero.
        EXPECT_EQ(b.next_line(line, limit), LineBuffer::Status::NeedMore);
        EXPECT_EQ(b.take_rest(), std::string(16, 'c'));
        feed(b, std::string(17, 'd'));
        // Seventeen bytes are too long even before a line feed arrives, so an endless line is
        // stopped without being collected whole.
        EXPECT_EQ(b.next_line(line, limit), LineBuffer::Status::TooLong);
    }
    {
        // Lines arriving in pieces, several per read, with the buffer compacting.
        LineBuffer b;
        std::string all;
        for (int i = 0; i < 1000; ++i) {
            feed(b, "line " + std::to_string(i) + "\n");
            // Reading only on each third round leaves several lines waiting at once, so one drain
            // has to cut more than one line out of the buffer.
            if (i % 3 == 0) {
                while (b.next_line(line) == LineBuffer::Status::Line) {
                    // The view does not own its bytes, so they are copied before the next feed may
                    // change the buffer.
                    all += line;
                }
            }
        }
        // Collects what is still waiting. With 1000 rounds the last index, 999, is divisible by 3
        // and already drains, so this matters once the count changes.
        while (b.next_line(line) == LineBuffer::Status::Line) {
            all += line;
        }
        std::string expected;
        for (int i = 0; i < 1000; ++i) {
            expected += "line " + std::to_string(i) + "\n";
        }
        // Comparing the joined text shows lost, repeated and reordered lines alike.
        EXPECT_EQ(all, expected);
    }
}

} // namespace
} // namespace mirelo
