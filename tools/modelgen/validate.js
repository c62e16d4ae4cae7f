// Checks GLB files with the Khronos glTF validator: exits non-zero when any file has an error or a
// warning, and prints each issue. Usage: node validate.js <file.glb>...
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

async function main(files) {
    let failed = false;
    for (const file of files) {
        const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
            uri: path.basename(file),
            maxIssues: 0,
        });
        const { numErrors, numWarnings, numInfos, numHints, messages } = report.issues;
        console.log(`${path.basename(file)}: ${numErrors} errors, ${numWarnings} warnings, ${numInfos} infos, ${numHints} hints`);
        for (const m of messages) {
            console.log(`  [${m.severity}] ${m.code} ${m.pointer || ''} ${m.message}`);
        }
        if (numErrors > 0 || numWarnings > 0) {
            failed = true;
        }
    }
    process.exit(failed ? 1 : 0);
}

main(process.argv.slice(2)).catch((error) => {
    console.error(error);
    process.exit(1);
});
