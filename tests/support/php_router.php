<?php
// Router of PHP's built-in web server for the tests: the folder is served
// the way the nginx example serves it. download.php runs as PHP; every
// other file is sent as plain bytes, whatever its extension; nothing else.
declare(strict_types=1);

$root = realpath($_SERVER['DOCUMENT_ROOT']);
$path = rawurldecode((string) parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH));
if ($path === '/download.php' && is_file($root . '/download.php')) {
    require $root . '/download.php';
    return true;
}
$file = realpath($root . $path);
if ($file === false || !str_starts_with($file, $root . '/') || !is_file($file)) {
    http_response_code(404);
    header('Content-Type: text/plain');
    echo "not found\n";
    return true;
}
header('Content-Type: application/octet-stream');
header('Content-Length: ' . filesize($file));
readfile($file);
return true;
