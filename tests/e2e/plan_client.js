// A harness in another language than the suite's: Node's child_process
// runs randecho-plan, then randecho, with one seed, and compares each
// stream's bytes with the plan's.
//
//   node plan_client.js '{"plan": [...], "randecho": [...], "args": [...],
//                         "seed": "N", "files": [...], "planFiles": [...]}'
//
// "plan" and "randecho" are the commands that start each (an emulator in
// front, if any); "files" the two files the plan writes, stdout's and
// stderr's, as this script reads them, "planFiles" the same as the plan
// names them.  Exit status 0 when both streams are the plan's, 1 with
// what differs otherwise.
"use strict";
const { spawnSync } = require("child_process");
const fs = require("fs");

const job = JSON.parse(process.argv[2]);
const env = { ...process.env, TEST_SEED: job.seed, TEST_LOOPS: "50",
              TEST_DELAY: "0" };
const planned = spawnSync(job.plan[0], [...job.plan.slice(1),
  "--stdout", job.planFiles[0], "--stderr", job.planFiles[1], "--",
  ...job.args], { env });
if (planned.status !== 0) {
  console.error(`randecho-plan: status ${planned.status}: ${planned.stderr}`);
  process.exit(1);
}
const lines = planned.stdout.toString().trimEnd().split("\n")
  .map((line) => line.split("\t"));
const run = spawnSync(job.randecho[0], [...job.randecho.slice(1), ...job.args],
  { env });
const expected = job.files.map((f) => fs.readFileSync(f));
const got = [run.stdout, run.stderr];
let failed = run.status !== 0 || lines.length !== 50;
["stdout", "stderr"].forEach((stream, i) => {
  if (!got[i].equals(expected[i])) {
    console.error(`${stream} differs from the plan: ${got[i].length} bytes, ` +
                  `${expected[i].length} planned`);
    failed = true;
  }
});
console.log(`seed ${job.seed}: ${lines.length} lines planned, status ` +
            `${run.status}`);
process.exit(failed ? 1 : 0);
