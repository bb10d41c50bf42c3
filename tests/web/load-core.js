'use strict';

// Loads the page's data and engine scripts for the tests. The measured table comes
// from web/js/table.js when it has been generated, else from the synthetic fixture.
const fs = require('node:fs');
const path = require('node:path');
const { makeTable } = require('./fixtures/synthetic-table.js');

const ROOT = path.resolve(__dirname, '..', '..');
const CORE_PATH = path.join(ROOT, 'web', 'js', 'core.js');
const TABLE_PATH = path.join(ROOT, 'web', 'js', 'table.js');
const PARTIAL_TABLE_CPP = path.join(ROOT, 'engine', 'PartialTable.cpp');

const tavloCore = require(CORE_PATH);
const hasRealTable = fs.existsSync(TABLE_PATH);
const TABLE = hasRealTable ? require(TABLE_PATH) : makeTable();

module.exports = { ROOT, CORE_PATH, TABLE_PATH, PARTIAL_TABLE_CPP, tavloCore, hasRealTable, TABLE };
