// check_diagrams.mjs: every Mermaid diagram (a ```mermaid block, which
// GitHub draws) in the Markdown files given must parse, with the mermaid
// package pinned in tools/mermaid (scripts/setup.sh installs it).
//
//   node tests/docs/check_diagrams.mjs [--fixtures DIR] PATH...
//
// A PATH that is a folder stands for the .md files in it. Each diagram that
// does not parse is named with its file, the line of its ```mermaid fence
// and mermaid's own error; the exit code is then 1.
//
// With --fixtures DIR the check first proves itself on the fixtures there:
// a diagram whose text has a "%% broken" comment must be named, with a
// line and mermaid's error, and every other diagram must parse. One that
// needs a DOM (an HTML label, which mermaid sanitizes) is among them.
import { createRequire } from 'node:module';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const tool = join(root, 'tools', 'mermaid');

const usage = 'usage: check_diagrams.mjs [--fixtures DIR] PATH...';

function fail(message) {
    console.error(`check_diagrams: ${message}`);
    process.exit(1);
}

// A command line it does not take.
function refuse(message) {
    console.error(`check_diagrams: ${message}\n${usage}`);
    process.exit(2);
}

// Mermaid is written for a browser: its sanitizer (DOMPurify) needs a window
// and a document, which jsdom gives it.
async function loadMermaid() {
    if (!existsSync(join(tool, 'node_modules')))
        fail(`${relative(root, tool)}/node_modules is missing: scripts/setup.sh installs it ` +
             '(npm ci --prefix tools/mermaid)');
    const require = createRequire(join(tool, 'package.json'));
    const { JSDOM } = require('jsdom');
    const { window } = new JSDOM('<!DOCTYPE html><html><body></body></html>', { pretendToBeVisual: true });
    globalThis.window = window;
    globalThis.document = window.document;
    const mermaid = (await import(pathToFileURL(require.resolve('mermaid')).href)).default;
    mermaid.initialize({ startOnLoad: false });
    return mermaid;
}

function markdownFiles(paths) {
    const files = [];
    for (const path of paths) {
        if (statSync(path).isDirectory())
            files.push(...readdirSync(path).filter((name) => name.endsWith('.md')).sort().map((name) => join(path, name)));
        else
            files.push(path);
    }
    return files;
}

// The ```mermaid blocks of a file: the fence's line (from 1) and the text.
function diagrams(file) {
    const lines = readFileSync(file, 'utf8').split(/\r?\n/);
    const found = [];
    for (let i = 0; i < lines.length; ++i) {
        const open = /^ {0,3}(`{3,}|~{3,})\s*mermaid\s*$/.exec(lines[i]);
        if (!open)
            continue;
        const fence = open[1];
        const text = [];
        let j = i + 1;
        while (j < lines.length && !(lines[j].trim().startsWith(fence) && lines[j].trim().replace(/[`~]/g, '') === ''))
            text.push(lines[j++]);
        if (j === lines.length)
            fail(`${file}:${i + 1}: the diagram's fence is never closed`);
        found.push({ file, line: i + 1, text: text.join('\n') });
        i = j;
    }
    return found;
}

// Each diagram with its error, or null where it parses.
async function check(mermaid, files) {
    const results = [];
    for (const file of files) {
        for (const diagram of diagrams(file)) {
            let error = null;
            try {
                await mermaid.parse(diagram.text);
            } catch (e) {
                error = String((e && e.message) || e).trim() || '(mermaid gave no message)';
            }
            results.push({ ...diagram, error });
        }
    }
    return results;
}

function say(result) {
    return `${relative(process.cwd(), result.file)}:${result.line}: the diagram does not parse: ${result.error}`;
}

const args = process.argv.slice(2);
if (args[0] === '-h' || args[0] === '--help') {
    console.log(usage);
    process.exit(0);
}
let fixtures = null;
if (args[0] === '--fixtures' && args.length >= 2) {
    fixtures = args[1];
    args.splice(0, 2);
}
if (!fixtures && args.length === 0)
    refuse('no PATH');
if (args.length && args[0].startsWith('-'))
    refuse(`unknown option ${args[0]}`);
for (const path of fixtures ? [fixtures, ...args] : args)
    if (!existsSync(path))
        refuse(`${path} does not exist`);

const mermaid = await loadMermaid();
let failed = false;

if (fixtures) {
    const results = await check(mermaid, markdownFiles([fixtures]));
    const broken = results.filter((r) => /%%\s*broken/.test(r.text));
    if (broken.length === 0 || broken.length === results.length)
        fail(`the fixtures in ${fixtures} need a broken diagram and one that parses; found ${results.length} ` +
             `diagrams, ${broken.length} marked broken`);
    for (const r of results) {
        const where = `${relative(process.cwd(), r.file)}:${r.line}`;
        if (broken.includes(r) && !r.error) {
            console.log(`fixture ${where}: the broken diagram was not named`);
            failed = true;
        } else if (!broken.includes(r) && r.error) {
            console.log(`fixture ${where}: a diagram that parses was named: ${r.error}`);
            failed = true;
        } else if (r.error) {
            console.log(`fixture, named as it should be: ${say(r)}`);
        }
    }
}

if (args.length) {
    const files = markdownFiles(args);
    const results = await check(mermaid, files);
    for (const r of results.filter((r) => r.error)) {
        console.log(say(r));
        failed = true;
    }
    console.log(`${results.length} Mermaid diagram(s) in ${files.length} file(s) checked (` +
                `${files.map((f) => relative(process.cwd(), f)).join(', ')}): ` +
                `${results.filter((r) => r.error).length} do not parse`);
}
process.exit(failed ? 1 : 0);
