// The page's store and its table of operations, run directly in Node: which listeners
// a change reaches, how often and in what order, and what an unknown or doubled
// operation does.
import { test } from "node:test";
import assert from "node:assert/strict";
import { AppState } from "../src/core/state.js";
import { catchUp, listenerMark, notify, setState, subscribe } from "../src/core/store.js";
import { act, provide, provideLater } from "../src/core/actions.js";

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

test("an operation known by its loader loads its provider once it is asked for, then runs", async () => {
  let loads = 0;
  const load = async () => {
    loads += 1;
    if (loads === 1) provide({ laterDouble: (n) => n * 2 });
  };
  provideLater(["laterDouble", "laterNever"], load);
  assert.equal(loads, 0, "naming the operations loads nothing");
  const pending = act("laterDouble", 21);
  assert.ok(pending instanceof Promise, "before the load the answer is a promise");
  assert.equal(await pending, 42);
  assert.equal(act("laterDouble", 4), 8, "once loaded the operation runs directly");
  assert.equal(loads, 1);
  // A loader that does not provide what it named is a fault of the page.
  await assert.rejects(act("laterNever"), /no such operation: laterNever/);
});

test("catching up calls only the listeners subscribed since the mark, once each, with their own keys", () => {
  const heard = [];
  const stopOld = subscribe("hubSort", () => heard.push("old"));
  const mark = listenerMark();
  const stops = [
    subscribe(["hubSearch", "hubSort"], (keys) => heard.push(["both", [...keys].sort()])),
    subscribe("extSearch", (keys) => heard.push(["ext", [...keys]])),
  ];
  try {
    catchUp(mark);
    assert.deepEqual(heard, [["both", ["hubSearch", "hubSort"]], ["ext", ["extSearch"]]]);
    heard.length = 0;
    stops[1]();
    catchUp(mark);
    assert.deepEqual(heard, [["both", ["hubSearch", "hubSort"]]], "a removed listener is not called");
  } finally {
    stopOld();
    for (const stop of stops) stop();
  }
});
