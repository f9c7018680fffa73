// The page's store and its table of operations, run directly in Node: which listeners
// a change reaches, how often and in what order, and what an unknown or doubled
// operation does.
import { test } from "node:test";
import assert from "node:assert/strict";
import { AppState } from "../src/core/state.js";
import { notify, setState, subscribe } from "../src/core/store.js";
import { act, provide } from "../src/core/actions.js";

test("a change reaches each listener of its keys once, in subscription order, after every key is set", () => {
  const heard = [];
  const seen = (name) => (keys) => heard.push([name, [...keys].sort(), AppState.hubSearch, AppState.hubSort]);
  const stops = [
    subscribe(["hubSearch", "hubSort"], seen("both")),
    subscribe("hubSort", seen("sort")),
    subscribe("extSearch", seen("other")),
  ];
  try {
    setState({ hubSearch: "lua", hubSort: "name" });
    assert.deepEqual(heard, [
      ["both", ["hubSearch", "hubSort"], "lua", "name"],
      ["sort", ["hubSearch", "hubSort"], "lua", "name"],
    ]);
    heard.length = 0;
    // The same value again is still a change: its listeners redraw.
    setState({ hubSearch: "lua" });
    assert.deepEqual(heard, [["both", ["hubSearch"], "lua", "name"]]);
    heard.length = 0;
    notify("hubSort", "extSearch");
    assert.deepEqual(heard.map(([name]) => name), ["both", "sort", "other"]);
  } finally {
    for (const stop of stops) stop();
  }
});

test("a removed listener hears nothing more, also when removed by an earlier listener of the same change", () => {
  const heard = [];
  let stopSecond = null;
  const stopFirst = subscribe("cursor", () => {
    heard.push("first");
    stopSecond();
  });
  stopSecond = subscribe("cursor", () => heard.push("second"));
  const stopThird = subscribe("cursor", () => heard.push("third"));
  try {
    notify("cursor");
    assert.deepEqual(heard, ["first", "third"]);
    stopFirst();
    heard.length = 0;
    notify("cursor");
    assert.deepEqual(heard, ["third"]);
  } finally {
    stopFirst();
    stopThird();
  }
});

test("an operation runs with its arguments and gives back its result; unknown or doubled names throw", () => {
  provide({ addForTest: (a, b) => a + b });
  assert.equal(act("addForTest", 2, 3), 5);
  assert.throws(() => provide({ addForTest: () => 0 }), /provided twice: addForTest/);
  assert.throws(() => provide({ notAFunction: 1 }), /not a function: notAFunction/);
  assert.throws(() => act("neverProvided"), /no such operation: neverProvided/);
  assert.equal(act("addForTest", "a", "b"), "ab");
});
