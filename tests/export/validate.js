// Runs Khronos' glTF-Validator on one .glb or .gltf file and prints its
// report's counts and messages (one a line: severity code pointer message).
//   node validate.js VALIDATOR_DIR FILE
// Exit status: 0 valid (no error), 1 errors found, 77 the validator missing.
'use strict';
const fs = require('fs');
const path = require('path');

let validator;
try {
  validator = require(path.join(process.argv[2], 'node_modules', 'gltf-validator'));
} catch (e) {
  console.log('gltf-validator not found: ' + e.message);
  process.exit(77);
}
const file = process.argv[3];
const folder = path.dirname(file);
const bytes = new Uint8Array(fs.readFileSync(file));
validator.validateBytes(bytes, {
  uri: path.basename(file),
  maxIssues: 0,
  externalResourceFunction: (uri) => new Promise((resolve, reject) => {
    fs.readFile(path.join(folder, decodeURIComponent(uri)), (err, data) => {
      if (err) reject(err.toString()); else resolve(new Uint8Array(data));
    });
  }),
}).then((report) => {
  const severities = ['error', 'warning', 'info', 'hint'];
  const issues = report.issues;
  console.log(`errors=${issues.numErrors} warnings=${issues.numWarnings} infos=${issues.numInfos} hints=${issues.numHints}`);
  for (const m of issues.messages)
    console.log(`${severities[m.severity]} ${m.code} ${m.pointer || ''} ${m.message}`);
  process.exit(issues.numErrors > 0 ? 1 : 0);
}, (err) => {
  console.log('validation failed: ' + err);
  process.exit(1);
});
