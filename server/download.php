<?php
// The launcher's batch endpoint. It lives in the published folder beside
// files.xml; the launcher posts "files=" followed by the percent-encoded
// bzip2 compression of a ";"-joined list of object names ("a.bz2;dir\b.bz2")
// and reads back the named objects, back to back, in list order, with
// nothing before, between or after them. An object is a game file's .bz2, or
// a patch from the publish tool's patches/ folder (PATCH_NAME).
//
// Every name is checked before the first byte is sent, so a refused request
// gets a 4xx status with a short plain-text reason and no object data.
// Objects are streamed in pieces, never held whole in memory.

declare(strict_types=1);

// Parameters come from the web server: a FastCGI parameter (nginx's
// fastcgi_param), or an environment variable under other servers. They live
// in the server's configuration, so a publish, which replaces this script,
// keeps them.
//
// The folder whose objects are served: this script's own, unless the web
// server passes LAUNCHER_OBJECTS_DIR.
const OBJECTS_DIR_PARAMETER = 'LAUNCHER_OBJECTS_DIR';
// Caps on one request, each with its default: the number of names, the
// unpacked name list, and the bytes of the answer (the launcher's batches
// stay under 30 MiB of objects, 4,000 names and a request body of 7 MiB).
const LIMIT_DEFAULTS = [
    'LAUNCHER_MAX_NAMES' => 100000,
    'LAUNCHER_MAX_LIST_BYTES' => 16 * 1024 * 1024,
    'LAUNCHER_MAX_ANSWER_BYTES' => 64 * 1024 * 1024,
];
const PIECE_BYTES = 65536;
// The publish tool's patch objects: named by the new and old digests, the
// segment and the patch's SHA-256.
const PATCH_NAME = '#^patches/[0-9a-f]{32}-[0-9a-f]{32}-[0-9]{1,6}-[0-9a-f]{64}\\.zpatch$#';

// Warnings must never reach the body: they would corrupt the streams.
ini_set('display_errors', '0');

function refuse(int $status, string $reason): never
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    header('X-Content-Type-Options: nosniff');
    header('Cache-Control: no-store');
    echo $reason, "\n";
    exit;
}

// A client's name as it may appear in a reason: control bytes escaped, cut short.
function shown(string $name): string
{
    $printable = preg_replace_callback('/[\x00-\x1f\x7f]/', fn ($m) => sprintf('\\x%02X', ord($m[0])), $name);
    return '"' . (strlen($printable) > 200 ? substr($printable, 0, 200) . '...' : $printable) . '"';
}

function server_parameter(string $name): string
{
    $value = $_SERVER[$name] ?? getenv($name);
    return is_string($value) ? $value : '';
}

// A cap: the operator's setting when there is one, else its default. A
// setting that is not a positive whole number is refused, never ignored.
function limit(string $name): int
{
    $configured = server_parameter($name);
    if ($configured === '') {
        return LIMIT_DEFAULTS[$name];
    }
    if (preg_match('/^[1-9][0-9]{0,17}$/', $configured) !== 1) {
        refuse(500, 'the server parameter ' . $name . ' is not a positive whole number');
    }
    return (int) $configured;
}

function objects_root(): string
{
    $configured = server_parameter(OBJECTS_DIR_PARAMETER);
    $root = realpath($configured !== '' ? $configured : __DIR__);
    if ($root === false || !is_dir($root)) {
        refuse(500, 'the objects folder is missing');
    }
    return rtrim($root, '/');
}

// The "files=" field, unpacked with a cap: bzread() stops at the requested
// length, so a small body cannot unpack into a large list in memory.
function read_name_list(): string
{
    if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
        header('Allow: POST');
        refuse(405, 'use POST with a files= field');
    }
    $field = $_POST['files'] ?? null;  // PHP has already undone the percent-encoding
    if (!is_string($field) || $field === '') {
        // PHP drops a body larger than post_max_size before this script runs.
        $sent = (int) ($_SERVER['CONTENT_LENGTH'] ?? 0);
        $allowed = ini_parse_quantity((string) ini_get('post_max_size'));
        if ($allowed > 0 && $sent > $allowed) {
            refuse(413, 'the request body of ' . $sent . ' bytes is larger than PHP\'s post_max_size of ' .
                $allowed . ' bytes');
        }
        refuse(400, 'no files= field');
    }
    // bzopen() reads from a file, not from memory.
    $packed = tempnam(sys_get_temp_dir(), 'names');
    if ($packed === false || file_put_contents($packed, $field) !== strlen($field)) {
        refuse(500, 'cannot unpack the name list');
    }
    $bz = bzopen($packed, 'r');
    unlink($packed);
    if ($bz === false) {
        refuse(500, 'cannot unpack the name list');
    }
    $maxBytes = limit('LAUNCHER_MAX_LIST_BYTES');
    $list = '';
    $broken = false;
    while (strlen($list) <= $maxBytes) {
        $piece = bzread($bz, PIECE_BYTES);
        if ($piece === false) {
            $broken = true;
            break;
        }
        if ($piece === '') {
            break;
        }
        $list .= $piece;
    }
    $broken = $broken || bzerrno($bz) !== 0;
    bzclose($bz);
    if ($broken) {
        refuse(400, 'the files= field is not a bzip2-compressed name list');
    }
    if (strlen($list) > $maxBytes) {
        refuse(413, 'the name list is longer than ' . $maxBytes . ' bytes');
    }
    if ($list === '') {
        refuse(400, 'the name list is empty');
    }
    return $list;
}

function is_object_name(string $relative): bool
{
    return str_ends_with($relative, '.bz2') || preg_match(PATCH_NAME, $relative) === 1;
}

// Each name must be a .bz2 object or a patch inside the root: no NUL, no absolute path,
// no "..", and after resolving links still a regular file inside the root,
// named once (by any spelling): a short list naming one object many times
// would make a huge answer. Returns [full path, size] pairs in list order.
function resolve_names(string $list, string $root): array
{
    // Counted before splitting, so a list of empty names costs no memory.
    $maxNames = limit('LAUNCHER_MAX_NAMES');
    if (substr_count($list, ';') >= $maxNames) {
        refuse(413, 'more than ' . $maxNames . ' names');
    }
    $names = explode(';', $list);
    $objects = [];
    $seen = [];
    foreach ($names as $name) {
        if (str_contains($name, "\0")) {
            refuse(400, 'a name contains a NUL byte: ' . shown($name));
        }
        $relative = str_replace('\\', '/', $name);
        if (!is_object_name($relative)) {
            refuse(400, 'not a .bz2 object: ' . shown($name));
        }
        if ($relative[0] === '/' || preg_match('/^[A-Za-z]:/', $relative) === 1) {
            refuse(400, 'not a relative path: ' . shown($name));
        }
        if (in_array('..', explode('/', $relative), true)) {
            refuse(400, 'a name leaves the folder: ' . shown($name));
        }
        $real = realpath($root . '/' . $relative);
        if ($real === false || !str_starts_with($real, $root . '/') ||
            !is_object_name(substr($real, strlen($root) + 1)) || !is_file($real)) {
            refuse(404, 'no such object: ' . shown($name));
        }
        $size = filesize($real);
        if ($size === false) {
            refuse(404, 'no such object: ' . shown($name));
        }
        if (isset($seen[$real])) {
            refuse(400, 'an object is named twice: ' . shown($name));
        }
        $seen[$real] = true;
        $objects[] = [$real, $size];
    }
    return $objects;
}

// The answer is the objects' bytes, so its size is known before it starts.
function check_answer_size(array $objects): array
{
    $cap = limit('LAUNCHER_MAX_ANSWER_BYTES');
    $total = 0;
    foreach ($objects as [, $size]) {
        $total += $size;
    }
    if ($total > $cap) {
        refuse(413, 'the answer would be ' . $total . ' bytes, more than the cap of ' . $cap . ' bytes');
    }
    return $objects;
}

// The Content-Length is the sum of the sizes found above; an object that
// changes meanwhile (a republish) ends the response short instead of sending
// other bytes, so the client sees a failed transfer, never a wrong file.
function send_objects(array $objects): void
{
    set_time_limit(0);
    $total = 0;
    foreach ($objects as [, $size]) {
        $total += $size;
    }
    header('Content-Type: application/octet-stream');
    header('Content-Length: ' . $total);
    header('Cache-Control: no-store');
    while (ob_get_level() > 0) {
        ob_end_clean();
    }
    foreach ($objects as [$path, $size]) {
        $handle = fopen($path, 'rb');
        if ($handle === false) {
            exit;
        }
        for ($left = $size; $left > 0; $left -= strlen($piece)) {
            $piece = fread($handle, min(PIECE_BYTES, $left));
            if ($piece === false || $piece === '') {
                exit;
            }
            echo $piece;
            flush();
        }
        fclose($handle);
    }
}

send_objects(check_answer_size(resolve_names(read_name_list(), objects_root())));
