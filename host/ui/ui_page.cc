#include "host/ui/ui_page.h"

namespace wanmeter::host {

const char kUiPage[] = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>wanmeter</title>
<link rel="icon" href="data:,">
<style>
  :root { --ink: #1d2433; --soft: #5b6475; --line: #e3e7ee; --card: #ffffff; --back: #f3f5f9;
          --ok: #2e9d5b; --warn: #e0a000; --over: #d64040; --rx: #2f6fdf; --tx: #f0a020; }
  * { box-sizing: border-box; }
  body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--ink);
         background: var(--back); }
  header { display: flex; align-items: center; justify-content: space-between; padding: 14px 28px;
           background: var(--ink); color: #fff; }
  header h1 { margin: 0; font-size: 19px; font-weight: 600; letter-spacing: .02em; }
  #connection { padding: 3px 12px; border-radius: 999px; font-size: 13px; font-weight: 600; background: #566; }
  #connection.up { background: var(--ok); }
  #connection.down { background: var(--over); }
  main { max-width: 1000px; margin: 0 auto; padding: 22px 20px 40px; }
  .cards { display: grid; grid-template-columns: repeat(auto-fit, minmax(280px, 1fr)); gap: 16px; }
  section { background: var(--card); border-radius: 10px; padding: 16px 20px; margin-bottom: 16px;
            box-shadow: 0 1px 3px rgba(20, 30, 50, .08); }
  h2 { margin: 0 0 10px; font-size: 15px; font-weight: 600; color: var(--soft); text-transform: uppercase;
       letter-spacing: .05em; }
  .figures { display: flex; flex-wrap: wrap; gap: 10px 24px; }
  .figure .value { font-size: 24px; font-weight: 600; white-space: nowrap; }
  .figure .label { color: var(--soft); font-size: 13px; }
  .figure.rx .value { color: var(--rx); }
  .figure.tx .value { color: var(--tx); }
  .note { color: var(--soft); font-size: 13px; margin-top: 8px; }
  .bar { position: relative; height: 18px; border-radius: 9px; background: var(--line); overflow: hidden;
         margin: 10px 0 6px; }
  #quota-fill { height: 100%; width: 0; background: var(--ok); transition: width .4s; }
  #quota-fill.warning { background: var(--warn); }
  #quota-fill.over { background: var(--over); }
  dl { display: grid; grid-template-columns: max-content 1fr; gap: 4px 16px; margin: 8px 0 0; }
  dt { color: var(--soft); }
  dd { margin: 0; font-weight: 500; }
  .chart svg { width: 100%; height: auto; display: block; }
  table { width: 100%; border-collapse: collapse; font-variant-numeric: tabular-nums; }
  .tables { display: grid; grid-template-columns: repeat(auto-fit, minmax(440px, 1fr)); gap: 16px; }
  .tables section { overflow-x: auto; }
  th, td { padding: 6px 5px; text-align: right; border-bottom: 1px solid var(--line); white-space: nowrap;
           font-size: 13.5px; }
  th:first-child, td:first-child { text-align: left; }
  th { color: var(--soft); font-weight: 600; font-size: 13px; }
  #problem { display: none; background: #fde8e8; color: #8a1c1c; padding: 10px 16px; border-radius: 8px;
             margin-bottom: 16px; }
</style>
</head>
<body>
<header><h1>wanmeter &mdash; mobile data</h1><span id="connection" class="unknown">connection unknown</span></header>
<main>
<div id="problem"></div>
<div class="cards">
  <section id="today">
    <h2>Today</h2>
    <div class="figures">
      <div class="figure rx"><div class="value" id="today-received">&ndash;</div><div class="label">received</div></div>
      <div class="figure tx"><div class="value" id="today-sent">&ndash;</div><div class="label">sent</div></div>
      <div class="figure"><div class="value" id="today-total">&ndash;</div><div class="label">total</div></div>
    </div>
    <div class="note" id="today-note">&nbsp;</div>
    <div class="note" id="repair-note"></div>
  </section>
  <section id="cycle">
    <h2>Billing cycle</h2>
    <div id="cycle-span">&ndash;</div>
    <div class="bar"><div id="quota-fill"></div></div>
    <div id="quota-text" class="note">&nbsp;</div>
    <dl>
      <dt>Used</dt><dd id="plan-used">&ndash;</dd>
      <dt>Projected</dt><dd id="plan-projected">&ndash;</dd>
      <dt>Daily budget</dt><dd id="plan-budget">&ndash;</dd>
      <dt>Days left</dt><dd id="plan-days-left">&ndash;</dd>
    </dl>
    <div class="note" id="later-days"></div>
  </section>
</div>
<section class="chart" id="chart-cycle"></section>
<section class="chart" id="chart-days"></section>
<div class="tables">
  <section><h2>Billing cycles</h2><table id="cycles-table"></table></section>
  <section><h2>Months</h2><table id="months-table"></table></section>
</div>
</main>
<script>
"use strict";
const kRefreshMs = 10000;
const kUnits = ["B", "KiB", "MiB", "GiB", "TiB", "PiB"];
function size(bytes) {
  if (bytes === null || bytes === undefined) return "\u2013";
  let value = Number(bytes), unit = 0;
  while (value >= 1024 && unit < kUnits.length - 1) { value /= 1024; ++unit; }
  return unit === 0 ? value + " B" : value.toFixed(1) + " " + kUnits[unit];
}
function set(id, text) { document.getElementById(id).textContent = text; }
async function get(path, as) {
  const response = await fetch(path, {cache: "no-store"});
  if (!response.ok) throw new Error(path + ": " + response.status + " " + (await response.text()));
  return as === "text" ? response.text() : response.json();
}
function problem(text) {
  const box = document.getElementById("problem");
  box.textContent = text;
  box.style.display = text ? "block" : "none";
}
function showToday(today, status) {
  for (const [id, bytes] of [["today-received", today.bytes_received], ["today-sent", today.bytes_sent],
                             ["today-total", today.bytes_total]]) {
    const cell = document.getElementById(id);
    cell.textContent = size(bytes);
    cell.dataset.bytes = String(bytes);
  }
  set("today-note", today.date + ", as of " + new Date().toLocaleTimeString());
  const state = document.getElementById("connection");
  state.className = status.connection;
  state.dataset.state = status.connection;
  state.textContent = status.connection === "unknown" ? "connection unknown" : "connection " + status.connection;
  set("repair-note", status.repair_note === null ? "" : status.repair_note);
}
function showPlan(plan) {
  set("cycle-span", plan.cycle_start + " to " + plan.cycle_end);
  set("plan-used", size(plan.used_bytes));
  set("plan-projected", size(plan.projected_bytes) + " by " + plan.cycle_end);
  set("plan-days-left", plan.days_left + " (today included)");
  const later = plan.days_after_today;
  set("later-days", later === 0 ? "" : later + (later === 1 ? " recorded day is" : " recorded days are") +
      " dated after today (the clock or the time zone was changed); each counts in the cycle of its date.");
  const fill = document.getElementById("quota-fill");
  if (plan.quota_bytes === null) {
    fill.style.width = "0%";
    fill.className = "";
    fill.dataset.percent = "";
    set("quota-text", "No quota is set; give one in wanmeter.toml or with --quota.");
    set("plan-budget", "\u2013");
    return;
  }
  const percent = plan.used_percent;
  fill.style.width = Math.min(percent, 100) + "%";
  fill.className = plan.status === "over" ? "over" : plan.status === "warning" ? "warning" : "";
  fill.dataset.percent = percent.toFixed(1);
  set("quota-text", percent.toFixed(1) + " % of " + size(plan.quota_bytes) + " used; warning at " +
      plan.warn_at_percent + " %" + (plan.quota_reached_on ? "; at this rate reached on " + plan.quota_reached_on : ""));
  set("plan-budget", plan.status === "over" ? "none left" : size(plan.daily_budget_bytes) + " a day");
}
function showTable(id, rows) {
  const table = document.getElementById(id);
  table.replaceChildren();
  const head = table.insertRow();
  for (const name of ["Span", "Received", "Sent", "Total"]) {
    const th = document.createElement("th");
    th.textContent = name;
    head.appendChild(th);
  }
  for (const row of rows) {
    const tr = table.insertRow();
    for (const text of [row.start + " \u2013 " + row.end, size(row.bytes_received), size(row.bytes_sent),
                        size(row.bytes_total)]) {
      tr.insertCell().textContent = text;
    }
  }
}
async function showChart(id, path) {
  // The charts are the host's own SVG, drawn from numbers and dates only.
  document.getElementById(id).innerHTML = await get(path, "text");
}
async function refreshToday() {
  const [today, status] = await Promise.all([get("/api/today"), get("/api/status")]);
  showToday(today, status);
}
async function refreshAll() {
  try {
    await refreshToday();
    const [plan, cycles, months] = await Promise.all([get("/api/plan"), get("/api/cycles?count=12"),
                                                      get("/api/months?count=12")]);
    showPlan(plan);
    showTable("cycles-table", cycles);
    showTable("months-table", months);
    await Promise.all([showChart("chart-cycle", "/chart/cycle.svg"), showChart("chart-days", "/chart/days.svg?days=90")]);
    problem("");
  } catch (error) {
    problem("The figures could not be read: " + error.message);
  }
}
refreshAll();
setInterval(refreshAll, kRefreshMs);
</script>
</body>
</html>
)page";

}  // namespace wanmeter::host
